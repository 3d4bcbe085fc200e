-- Argument errors of the callback registry: checked before the module table is touched, raised
-- with Lua's position prefix and a fixed text.
local check = require "check"
require "torvanel"

local function f() end

local REGISTER_COUNT = "Torvanel -> Parameters error in register(id, callback)!"
local REGISTER_ID = "Torvanel -> 'id' parameter in register(id, callback) must be a string!"
local REGISTER_CALLBACK =
  "Torvanel -> 'callback' parameter in register(id, callback) must be a function!"
local REMOVE_COUNT = "Torvanel -> Parameter error in remove(id)!"
local REMOVE_ID = "Torvanel -> 'id' parameter in remove(id) must be a string!"
local REMOVE_ALL = "Torvanel -> Parameter error in removeAll()!"
local GET_NUM = "Torvanel -> Parameter error in getNumCallbacks()!"
local HAS_ID_COUNT = "Torvanel -> Parameter error in hasId(id)!"
local HAS_ID_ID = "Torvanel -> 'id' parameter in hasId(id) must be a string!"
local GET_ID = "Torvanel -> Parameter error in getId(int index)!"
local GET_INDEX = "Torvanel -> Parameter error in getIndexOfId(string id)!"
local GET_CALLBACK = "Torvanel -> Parameter error in getCallback(string id : int index)!"

-- { function name, expected message, arguments (with their count, as nils count too) }
local cases = {
  { "register", REGISTER_COUNT, { n = 0 } },
  { "register", REGISTER_COUNT, { n = 1, "new" } },
  { "register", REGISTER_COUNT, { n = 3, "new", f, 1 } },
  { "register", REGISTER_COUNT, { n = 3, 1, "f", nil } },
  { "register", REGISTER_ID, { n = 2, 5, f } },
  { "register", REGISTER_ID, { n = 2, nil, f } },
  { "register", REGISTER_ID, { n = 2, {}, f } },
  { "register", REGISTER_ID, { n = 2, 5, "f" } },
  { "register", REGISTER_CALLBACK, { n = 2, "new", "f" } },
  { "register", REGISTER_CALLBACK, { n = 2, "new", nil } },
  { "register", REGISTER_CALLBACK, { n = 2, "new", setmetatable({}, { __call = f }) } },
  { "remove", REMOVE_COUNT, { n = 0 } },
  { "remove", REMOVE_COUNT, { n = 2, "keep", "keep" } },
  { "remove", REMOVE_ID, { n = 1, 1 } },
  { "remove", REMOVE_ID, { n = 1, nil } },
  { "removeAll", REMOVE_ALL, { n = 1, 1 } },
  { "removeAll", REMOVE_ALL, { n = 1, nil } },
  { "getNumCallbacks", GET_NUM, { n = 1, 1 } },
  { "getNumCallbacks", GET_NUM, { n = 1, nil } },
  { "hasId", HAS_ID_COUNT, { n = 0 } },
  { "hasId", HAS_ID_COUNT, { n = 2, "keep", "keep" } },
  { "hasId", HAS_ID_ID, { n = 1, 1 } },
  { "hasId", HAS_ID_ID, { n = 1, true } },
  { "getId", GET_ID, { n = 0 } },
  { "getId", GET_ID, { n = 2, 1, 2 } },
  { "getId", GET_ID, { n = 1, "1" } },
  { "getId", GET_ID, { n = 1, nil } },
  { "getId", GET_ID, { n = 1, true } },
  { "getIndexOfId", GET_INDEX, { n = 0 } },
  { "getIndexOfId", GET_INDEX, { n = 2, "keep", "keep" } },
  { "getIndexOfId", GET_INDEX, { n = 1, 1 } },
  { "getIndexOfId", GET_INDEX, { n = 1, nil } },
  { "getCallback", GET_CALLBACK, { n = 0 } },
  { "getCallback", GET_CALLBACK, { n = 2, 1, 2 } },
  { "getCallback", GET_CALLBACK, { n = 2, "keep", 1 } },
  { "getCallback", GET_CALLBACK, { n = 1, true } },
  { "getCallback", GET_CALLBACK, { n = 1, nil } },
  { "getCallback", GET_CALLBACK, { n = 1, {} } },
  { "getCallback", GET_CALLBACK, { n = 1, f } },
}

-- Called with the colon on the module table, each function gets the table first and fails
-- on the count.
local colonCases = {
  { REGISTER_COUNT, function() return torvanel:register("new", f) end },
  { REMOVE_COUNT, function() return torvanel:remove("keep") end },
  { REMOVE_ALL, function() return torvanel:removeAll() end },
  { GET_NUM, function() return torvanel:getNumCallbacks() end },
  { HAS_ID_COUNT, function() return torvanel:hasId("keep") end },
  { GET_ID, function() return torvanel:getId(1) end },
  { GET_INDEX, function() return torvanel:getIndexOfId("keep") end },
  { GET_CALLBACK, function() return torvanel:getCallback(1) end },
  { GET_CALLBACK, function() return torvanel:getCallback("keep") end },
}

-- A failed call changes nothing.
torvanel.register("keep", f)
torvanel[1] = "array"
local before = {}
for k, v in pairs(torvanel) do before[k] = v end

for _, case in ipairs(cases) do
  local name, message, args = case[1], case[2], case[3]
  check.fails(message, torvanel[name], unpack(args, 1, args.n))
  -- The same through a Lua caller, which puts its position in front of the text.
  check.fails(message, function() return torvanel[name](unpack(args, 1, args.n)) end)
end
for _, case in ipairs(colonCases) do
  check.fails(case[1], case[2])
end

local count = 0
for k, v in pairs(torvanel) do
  check.eq(before[k], v, "field " .. tostring(k))
  count = count + 1
end
for _ in pairs(before) do count = count - 1 end
check.eq(count, 0, "no field added")
check.eq(torvanel.hasId("new"), false, "nothing registered by a failed call")

-- The prefix is the position of the Lua code that made the call.
do
  local line = debug.getinfo(1, "l").currentline; local ok, err = pcall(function() torvanel.hasId() end)
  check.eq(ok, false, "hasId() fails")
  check.eq(err, debug.getinfo(1, "S").short_src .. ":" .. line .. ": " .. HAS_ID_COUNT, "prefixed text")
end
