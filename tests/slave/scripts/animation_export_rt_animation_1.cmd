if condition = (eval(!DB_EXISTS(".controls")))
   plugin load plugin_name = "controls"
end

var set var = .controls.errflag int = 0
var set var = .controls.cwd string = (eval(GETCWD()))

file text open file_name = "demo_car_fmu_param.cmd.log" open_mode = overwrite

if condition=(file_exists('demo_car.cdb'))
   brenn toolkit database add database_name=demo_car database_path='demo_car.cdb' update_cfg_file=no
   brenn files assembly open assembly_name = "<demo_car>/assemblies.tbl/demo_car_asy.asy" variant = base error_variable = .controls.errflag
else
   brenn files assembly open assembly_name = (eval(.controls.cwd//"/demo_car_asy.asy")) variant = base error_variable = .controls.errflag
   !The below variable is used in mac_ana_ful_sdi_sub to prevent reading of property files when running the below analysis.
   variable set variable=.controls.ParamFmuRun integer=1
end

if cond = (.controls.errflag)
   file text write file_name = "demo_car_fmu_param.cmd.log" format = "%s" values = "ERROR:Could not open assembly demo_car_asy.asy."
   file text close file_name = "demo_car_fmu_param.cmd.log"
   return
else
   file text write file_name = "demo_car_fmu_param.cmd.log" format = "%s" values = "Opened the assembly demo_car_asy.asy successfully."
end


if cond = (file_exists("demo_car.req"))
   var set var = .controls.errflag int = (eval(remove_file("demo_car.req")))
   if cond = (.controls.errflag)
      file text write file_name = "demo_car_fmu_param.cmd.log" format = "%s" values = "ERROR:Could not delete demo_car.req file before analysis."
      file text close file_name = "demo_car_fmu_param.cmd.log"
      return
   end
end
if cond = (file_exists("demo_car.res"))
   var set var = .controls.errflag int = (eval(remove_file("demo_car.res")))
   if cond = (.controls.errflag)
      file text write file_name = "demo_car_fmu_param.cmd.log" format = "%s" values = "ERROR:Could not delete demo_car.res file before analysis."
      file text close file_name = "demo_car_fmu_param.cmd.log"
      return
   end
end
if cond = (file_exists("demo_car.kvd"))
   var set var = .controls.errflag int = (eval(remove_file("demo_car.kvd")))
   if cond = (.controls.errflag)
      file text write file_name = "demo_car_fmu_param.cmd.log" format = "%s" values = "ERROR:Could not delete demo_car.kvd file before analysis."
      file text close file_name = "demo_car_fmu_param.cmd.log"
      return
   end
end
if cond = (file_exists("demo_car.kcf"))
   var set var = .controls.errflag int = (eval(remove_file("demo_car.kcf")))
   if cond = (.controls.errflag)
      file text write file_name = "demo_car_fmu_param.cmd.log" format = "%s" values = "ERROR:Could not delete demo_car.kcf file before analysis."
      file text close file_name = "demo_car_fmu_param.cmd.log"
      return
   end
end
if cond = (file_exists("demo_car_controls.kcf"))
   var set var = .controls.errflag int = (eval(remove_file("demo_car_controls.kcf")))
   if cond = (.controls.errflag)
      file text write file_name = "demo_car_fmu_param.cmd.log" format = "%s" values = "ERROR:Could not delete demo_car_controls.kcf file before analysis."
      file text close file_name = "demo_car_fmu_param.cmd.log"
      return
   end
end

var set var = .controls.errflag int = (eval(rename_file("demo_car.kvd_ori","demo_car.kvd")))
var set var = .controls.errflag int = (eval(rename_file("demo_car.kcf_ori","demo_car.kcf")))
var set var = .controls.errflag int = (eval(rename_file("demo_car_controls.kcf_ori","demo_car_controls.kcf")))

var set var = .controls.errflag int = (eval(RMRDIR(GETCWD()//"/rtanimation")))
brenn toolkit export RTA files assembly = (eval(stoo("demo_car_asy"))) destination_dir = (eval(cdb_nt2unix_path(GETCWD()//"/rtanimation")))

file text close file_name = "demo_car_fmu_param.cmd.log"
