if condition = (eval(!DB_EXISTS(".controls")))
   plugin load plugin_name = "controls"
end

file text open file_name = "demo_car_fmu_param.cmd.log" open_mode = overwrite

file command read file_name = "demo_car.cmd_ori"


var set var = .controls.errflag int = (eval(rename_file("demo_car.kvd_ori","demo_car.kvd")))
var set var = .controls.errflag int = (eval(rename_file("demo_car.cmd_ori","demo_car.cmd")))

file text close file_name = "demo_car_fmu_param.cmd.log"
