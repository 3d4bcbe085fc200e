-- --stats after a script error: the plug-in is shut down and the table still printed, with what
-- the script counted before it raised.
-- setup: torvanel.fixtures.Statistics
-- args: --stats
-- exit: 1
-- stdout: ^torvanel statistics\n  frames            0\n
-- stdout: \n  greet                    callJava         1        0 +[0-9]+\.[0-9] +[0-9]+\.[0-9]         9        12\n$
-- stderr: stats_after_script_error.lua:[0-9]+: stopped on purpose
require "torvanel"
torvanel.init()
torvanel.callJava("greet", "Ada")
error("stopped on purpose")
