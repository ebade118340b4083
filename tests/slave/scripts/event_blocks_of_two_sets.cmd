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

if condition=(!db_exists('.mdl.evts.lane'))
   var set var=.controls.pyexe integer = (eval(run_python_code("import os;os.environ['OZR_ALERT_BUTTON']='2'")))
   var set var=.controls.pyexe integer = (eval(run_python_code("__BRENN_EB.import_event_set('evts.esf')")))
end
var set var=.controls.pyexe integer = (eval(run_python_code("from qel.KOVRA.brenn import brenn_event_utils")))
var set var=.controls.pyexe integer = (eval(run_python_code("evtSetName = 'evts.esf'")))
var set var=.controls.pyexe integer = (eval(run_python_code("evtSetName = evtSetName.split('.')[0]")))
var set var=.controls.pyexe integer = (eval(run_python_code("evtName = '.mdl.evts.lane'")))
var set var=.controls.pyexe integer = (eval(run_python_code("evtName = evtName.split('.')[3]")))
var set var=.controls.pyexe integer = (eval(run_python_code("evtIns = brenn_event_utils.get_event_instance(__BRENN_FP[evtSetName], evtName)")))
var set var=.controls.pyexe integer = (eval(run_python_code("evtIns.output_prefix('demo')")))
var set var=.controls.pyexe integer = (eval(run_python_code("evtIns.output_suffix('car')")))
if condition=(!db_exists('.mdl.road.bumps'))
   var set var=.controls.pyexe integer = (eval(run_python_code("import os;os.environ['OZR_ALERT_BUTTON']='2'")))
   var set var=.controls.pyexe integer = (eval(run_python_code("__BRENN_EB.import_event_set('road.esf')")))
end
var set var=.controls.pyexe integer = (eval(run_python_code("from qel.KOVRA.brenn import brenn_event_utils")))
var set var=.controls.pyexe integer = (eval(run_python_code("evtSetName = 'road.esf'")))
var set var=.controls.pyexe integer = (eval(run_python_code("evtSetName = evtSetName.split('.')[0]")))
var set var=.controls.pyexe integer = (eval(run_python_code("evtName = '.mdl.road.bumps'")))
var set var=.controls.pyexe integer = (eval(run_python_code("evtName = evtName.split('.')[3]")))
var set var=.controls.pyexe integer = (eval(run_python_code("evtIns = brenn_event_utils.get_event_instance(__BRENN_FP[evtSetName], evtName)")))
var set var=.controls.pyexe integer = (eval(run_python_code("evtIns.output_prefix('demo')")))
var set var=.controls.pyexe integer = (eval(run_python_code("evtIns.output_suffix('car')")))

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

brenn analysis instance event execute instance_name = .mdl.road.bumps analysis_mode = files_only


if cond = (rename_file("demo_car.kvd","demo_car.kvd_bak") != 0)
   file text write file_name = "demo_car_fmu_param.cmd.log" format = "%s" values = "ERROR:Could not rename demo_car.kvd file after analysis for postprocessing. Check if it is generated."
   file text close file_name = "demo_car_fmu_param.cmd.log"
   return
end
if cond = (rename_file("demo_car.kcf","demo_car.kcf_bak") != 0)
   file text write file_name = "demo_car_fmu_param.cmd.log" format = "%s" values = "ERROR:Could not rename demo_car.kcf file after analysis for postprocessing. Check if it is generated."
   file text close file_name = "demo_car_fmu_param.cmd.log"
   return
end
if cond = (rename_file("demo_car_controls.kcf","demo_car_controls.kcf_bak") != 0)
   file text write file_name = "demo_car_fmu_param.cmd.log" format = "%s" values = "ERROR:Could not rename demo_car_controls.kcf file after analysis for postprocessing. Check if it is generated."
   file text close file_name = "demo_car_fmu_param.cmd.log"
   return
end

variable set variable_name = .controls.ignorelist string_value = ""
variable set variable_name = .controls.errflag int = (eval(run_python_code("import os,sys ;sys.path.append(os.path.join(os.environ['topdir'], 'controls', 'utils'))")))
variable set variable_name = .controls.errflag int = (eval(run_python_code("import fmi_utils ; fmi_utils.postprocess_kvd('demo_car.kvd_bak', 'demo_car.kvd', '.controls.ignorelist')")))
variable set variable_name = .controls.errflag int = (eval(run_python_code("import fmi_utils ; fmi_utils.postprocess_kcf('demo_car.kcf_bak', 'demo_car.kcf')")))
variable set variable_name = .controls.errflag int = (eval(run_python_code("import fmi_utils ; fmi_utils.postprocess_kcf('demo_car_controls.kcf_bak', 'demo_car_controls.kcf')")))


var set var = .controls.errflag int = (eval(remove_file("demo_car.kvd_bak")))
var set var = .controls.errflag int = (eval(remove_file("demo_car.kcf_bak")))
var set var = .controls.errflag int = (eval(remove_file("demo_car_controls.kcf_bak")))

file text close file_name = "demo_car_fmu_param.cmd.log"
