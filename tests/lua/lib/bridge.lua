-- Helpers for the scripts that drive the Java side through the fixtures: queuing calls from
-- Java and recording what the passes deliver.
local check = require "check"
local bridge = {}

-- The text a pass raises for a call whose id has no callback.
function bridge.notFound(id)
  return "Torvanel -> Callback in Lua with ID = '" .. id .. "' not found!"
end

-- The block of the given numbers, as Java writes it for those values: "2#N1*1#N3*2.5#".
function bridge.numbers(...)
  local items = {}
  for i = 1, select("#", ...) do
    local text = tostring((select(i, ...)))
    items[i] = "N" .. #text .. "*" .. text .. "#"
  end
  return select("#", ...) .. "#" .. table.concat(items)
end

-- nativeCallLua(id, block) with the exact bytes of block, made on this thread by Java code
-- (test.callLua); Java must not throw.
function bridge.queue(id, block)
  check.eq(torvanel.callJava("test.callLua", id, block), "", "queuing " .. check.show(id))
end

-- A list of delivered calls, each { name, packed arguments }, in the order they arrived. It is
-- a plain list (#, ipairs, indexing) with these methods.
local Deliveries = {}
Deliveries.__index = Deliveries

function bridge.deliveries()
  return setmetatable({}, Deliveries)
end

function Deliveries:add(name, ...)
  self[#self + 1] = { name, check.pack(...) }
end

-- A callback that adds each of its calls under `name`.
function Deliveries:callback(name)
  return function(...) self:add(name, ...) end
end

-- The names of the calls so far, in order.
function Deliveries:names()
  local list = {}
  for i, entry in ipairs(self) do list[i] = entry[1] end
  return list
end

function Deliveries:clear()
  for i = #self, 1, -1 do self[i] = nil end
end

-- The calls so far, as a list of their own; the list is empty afterwards.
function Deliveries:take()
  local taken = {}
  for i, entry in ipairs(self) do taken[i] = entry end
  self:clear()
  return taken
end

return bridge
