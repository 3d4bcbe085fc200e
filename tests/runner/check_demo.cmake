# Plays the demo (examples/demo.lua with DemoSetup) as scripts/demo does, under -Xcheck:jni, and
# checks that it runs to its end with each part shown, the table of the statistics last, with a
# row for each kind of crossing the demo makes. Arguments: RUNNER, DEMO_JAR, SCRIPT.
cmake_policy(VERSION 3.20)
execute_process(COMMAND ${RUNNER} --check-jni --classpath ${DEMO_JAR}
                        --setup com.vantrixstudio.examples.torvanel.DemoSetup
                        --frames 10 --frame-ms 20 ${SCRIPT}
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
message("${out}${err}")
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the demo exited with ${status}")
endif()
set(wanted
  "call\\(\"player.inventory\"\\) -> items = {sword, shield, potion}, gems = 25, keys = 2"
  "tags = boss \\+ night"
  "3 requests open; cancel\\(3\\) -> true, 2 open"
  "order-1001: bought gem_pack for 4.99, bonus 10 x bonus_gem"
  "purchase failed: dragon_egg is sold out"
  "Java asks: may the player leave for the main menu\\? Answering on frame 9"
  "may the player leave\\? Lua says no: the boss fight is not over"
  "removeAll\\(\\) -> 0 callbacks. Bye!\n\\[lua\\] torvanel statistics\n\\[lua\\]   frames +[1-9][0-9]*\n"
  "\n\\[lua\\]   id +kind +count +failures +total us +max us +to Java +to Lua\n"
  "\n\\[lua\\]   game.frameDone +callJava +9 +0 +[0-9]+\\.[0-9] +[0-9]+\\.[0-9] +63 +18\n"
  "\n\\[lua\\]   player.inventory +call +1 +0 "
  "\n\\[lua\\]   store.purchase +request +3 +0 "
  "\n\\[lua\\]   clock.tick +callLua +4 +1 "
  "\n\\[lua\\]   game.mayLeave +requestLua +1 +0 "
  "\n\\[lua\\]   [^\n]+\n$")
foreach(line IN LISTS wanted)
  if(NOT out MATCHES "${line}")
    message(FATAL_ERROR "the demo did not show: ${line}")
  endif()
endforeach()
