-- The game script run against the shrunk jars: callJava with decoded and raw handlers, a
-- handler failure, print, a call from Java delivered on the next frame, call with tables,
-- typed handlers through call and callJava, and requests answered later and failed, called
-- back on the next frame; Java asking Lua (requestLua), answered from a deferred reply.
require "torvanel"
torvanel.init()

torvanel.register("game.scored", function(name, points, record)
  assert(name == "Ada" and points == 1735000000123 and record == true,
         "game.scored got " .. tostring(name) .. ", " .. tostring(points) .. ", " .. tostring(record))
  torvanel.print("game.scored reached Lua")
end)

local sum, label = torvanel.callJava("game.add", 2, 3.5)
assert(sum == 5.5 and label == "sum", "game.add gave " .. tostring(sum) .. ", " .. tostring(label))
local echoed, flag = torvanel.callJava("game.echo", "a#b", false)
assert(echoed == "a#b" and flag == false, "game.echo gave " .. tostring(echoed))
torvanel.callJava("game.score", "Ada")
assert(not pcall(torvanel.callJava, "game.fail"), "game.fail must fail")
torvanel.print("printed through the shrunk jar")

local stock = torvanel.call("game.stock", {sword = 2, shield = 1}, {"sword", "shield"})
assert(stock.count == 3 and stock.names[1] == "sword" and stock.names[2] == "shield",
       "game.stock gave " .. tostring(stock.count))
torvanel.request("game.buy", "gem", function(ok, receipt)
  assert(ok == true and receipt.item == "gem" and receipt.codes[2] == 2,
         "game.buy got " .. tostring(ok) .. ", " .. tostring(receipt))
  torvanel.print("game.buy answered")
end)
local sent, again = torvanel.callJava("game.deliver")
assert(sent == true and again == false,
       "game.deliver gave " .. tostring(sent) .. ", " .. tostring(again))
local cart, count = torvanel.call("game.cart", {sword = 2.5, shield = 1}, {"gem"})
assert(cart.total == 3.5 and cart.first == "gem" and count == 2,
       "game.cart gave " .. tostring(cart.total) .. ", " .. tostring(cart.first))
local twice, flag = torvanel.callJava("game.twice", 21, true)
assert(twice == 42 and flag == true, "game.twice gave " .. tostring(twice))
torvanel.print("game.cart answered")
torvanel.request("game.refuse", function(ok, message)
  assert(ok == false and message == "sold out", "game.refuse got " .. tostring(message))
  torvanel.print("game.refuse failed as asked")
end)
torvanel.register("game.double", function(x)
  local reply = torvanel.reply()
  assert(reply:send(x * 2) == true and reply:isOpen() == false, "game.double's reply")
end)
torvanel.callJava("game.ask", 21)
