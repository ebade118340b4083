if condition = (eval(!DB_EXISTS(".controls")))
   plugin load plugin_name = "controls"
end

file text open file_name = "demo_car_fmu_param.cmd.log" open_mode = overwrite

file command read file_name = "demo_car.cmd_ori"

point modify point_name = .ground.hp_front location =   1.00000000000000006e-01, (eval(USER_STRING(.ground.hp_front//".loc_y"))), (eval(USER_STRING(.ground.hp_front//".loc_z")))
variable set variable_name = .wheel_mass real_value =   1.26250000000000000e+01
part modify rigid_body mass_properties part_name = .body mass =   8.00000000000000000e+02
point modify point_name = .ground.hp_front location = (eval(USER_STRING(.ground.hp_front//".loc_x"))),  -2.50000000000000000e+00, (eval(USER_STRING(.ground.hp_front//".loc_z")))
point modify point_name = .ground.hp_front location = (eval(USER_STRING(.ground.hp_front//".loc_x"))), (eval(USER_STRING(.ground.hp_front//".loc_y"))),  1.00000000000000005e+300

variable set variable_name = .gear integer_value = 4
variable set variable_name = .road_name string_value = "country road"

file command write entity_name = (eval(db_default(.system_defaults,"Model"))) file_name = "demo_car.cmd"
file kovra_data_set write model_name = (eval(db_default(.system_defaults,"Model"))) file_name = "demo_car.kvd"

file text close file_name = "demo_car_fmu_param.cmd.log"
