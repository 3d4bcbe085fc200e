-- The callback registry by position: members in the module table's own order, what counts as a
-- member, and removeAll.
local check = require "check"
require "torvanel"

local PREFIX = "TNCALLBACK_"
local MODULE_FUNCTIONS = {
  "getNumCallbacks", "hasId", "getId", "getIndexOfId", "getCallback", "register", "remove",
  "removeAll", "callJava", "print", "init", "_update",
}
local function f() end

local function isMember(key)
  return type(key) == "string" and key:sub(1, #PREFIX) == PREFIX
end

-- Fields that are not members: other strings, look-alikes, and keys of other types, among them
-- numbers in the array part and the hash part, which would break lua_next if converted.
local extra = {
  other = 1, TNCALLBACK = 2, tncallback_x = f, TNCALLBACKx = f, xTNCALLBACK_y = f,
  [" TNCALLBACK_z"] = f, ["TNCALL\0BACK_z"] = f, ["TNCALLBACK\0_z"] = f,
  [2.5] = "half", [-7] = "minus", [2 ^ 40] = "big", [true] = "yes", [false] = "no",
  [f] = "function key", [print] = "C function key",
}
for i = 1, 20 do extra[i] = i end
extra[{}] = "table key"
extra[coroutine.create(f)] = "thread key"
for k, v in pairs(extra) do torvanel[k] = v end

-- Positions agree with each other and follow the table's own order.
local registered = {}
for i = 1, 60 do
  local id = "id" .. i
  registered[id] = function() return i end
  torvanel.register(id, registered[id])
end
do
  local n = torvanel.getNumCallbacks()
  check.eq(n, 60, "count ignores non-members")
  local seen = {}
  for i = 1, n do
    local id = torvanel.getId(i)
    check.eq(type(id), "string", "getId(" .. i .. ") type")
    check.eq(seen[id], nil, "getId(" .. i .. ") repeated " .. id)
    seen[id] = true
    check.eq(registered[id] ~= nil, true, "getId(" .. i .. ") registered")
    check.eq(torvanel.getIndexOfId(id), i, "getIndexOfId(getId(" .. i .. "))")
    check.eq(torvanel.getCallback(i), registered[id], "getCallback(" .. i .. ")")
  end
  local order = {}
  for k in pairs(torvanel) do
    if isMember(k) then order[#order + 1] = k:sub(#PREFIX + 1) end
  end
  check.eq(#order, n, "members seen by next")
  for i, id in ipairs(order) do check.eq(torvanel.getId(i), id, "table order at " .. i) end
end

-- Positions are truncated toward zero; anything out of range or outside int32 matches nothing.
do
  local n = torvanel.getNumCallbacks()
  local same = { [1.9] = 1, [1.0] = 1, [2.999] = 2, [n + 0.5] = n }
  for index, position in pairs(same) do
    check.eq(torvanel.getId(index), torvanel.getId(position), "getId(" .. index .. ")")
    check.eq(torvanel.getCallback(index), torvanel.getCallback(position),
             "getCallback(" .. index .. ")")
  end
  local none = {
    0, -0.5, 0.9, -1, -1.5, n + 1, 2 ^ 31 - 1, 2 ^ 31, 2 ^ 40, 2 ^ 32 + 1, -(2 ^ 32) + 1,
    -(2 ^ 31), -(2 ^ 31) - 1, math.huge, -math.huge, 0 / 0,
  }
  for _, index in ipairs(none) do
    check.eq(torvanel.getId(index), nil, "getId(" .. tostring(index) .. ")")
    check.eq(torvanel.getCallback(index), nil, "getCallback(" .. tostring(index) .. ")")
  end
end

-- removeAll clears every member and nothing else.
torvanel.removeAll()
do
  check.eq(torvanel.getNumCallbacks(), 0, "count after removeAll")
  for k in pairs(torvanel) do check.eq(isMember(k), false, "member left: " .. tostring(k)) end
  for k, v in pairs(extra) do check.eq(rawget(torvanel, k), v, "kept " .. tostring(k)) end
  for _, name in ipairs(MODULE_FUNCTIONS) do
    check.eq(type(rawget(torvanel, name)), "function", "kept module function " .. name)
  end
end

-- Whatever a script stores under a callback key is a member for the traversals; only a
-- function is a callback for the lookups by id.
do
  local values = { 42, "text", false, {}, coroutine.create(f), f, print }
  for _, value in ipairs(values) do
    local what = type(value) .. " " .. tostring(value)
    local isFunction = type(value) == "function"
    torvanel[PREFIX .. "x"] = value
    check.eq(torvanel.getNumCallbacks(), 1, what .. ": counted")
    check.eq(torvanel.getId(1), "x", what .. ": getId")
    check.eq(torvanel.getIndexOfId("x"), 1, what .. ": getIndexOfId")
    check.eq(torvanel.getCallback(1), value, what .. ": getCallback by position")
    check.eq(torvanel.hasId("x"), isFunction, what .. ": hasId")
    local callback, left = nil, value
    if isFunction then callback, left = value, nil end
    check.eq(torvanel.getCallback("x"), callback, what .. ": getCallback by id")
    check.eq(torvanel.remove("x"), isFunction, what .. ": remove")
    check.eq(rawget(torvanel, PREFIX .. "x"), left, what .. ": field after remove")
    torvanel[PREFIX .. "x"] = value
    torvanel.removeAll()
    check.eq(rawget(torvanel, PREFIX .. "x"), nil, what .. ": cleared by removeAll")
  end
end

-- A key that holds a NUL is a member, reported with all its bytes; ids given to the functions
-- are cut at their NUL and so never name it.
do
  local h = function() end
  torvanel[PREFIX .. "k\0l"] = h
  check.eq(torvanel.getNumCallbacks(), 1, "NUL key counted")
  check.eq(torvanel.getId(1), "k\0l", "NUL key id")
  check.eq(torvanel.getCallback(1), h, "NUL key getCallback by position")
  check.eq(torvanel.getIndexOfId("k\0l"), -1, "NUL key getIndexOfId")
  check.eq(torvanel.getIndexOfId("k"), -1, "NUL key is not k")
  check.eq(torvanel.hasId("k\0l"), false, "NUL key hasId")
  check.eq(torvanel.remove("k\0l"), false, "NUL key remove")
  torvanel.register("k", f)
  local position = torvanel.getIndexOfId("k\0l")
  check.eq(torvanel.getId(position), "k", "the cut id names the other key")
  check.eq(torvanel.getCallback(position), f, "the cut id's callback")
  torvanel.removeAll()
  check.eq(rawget(torvanel, PREFIX .. "k\0l"), nil, "NUL key cleared by removeAll")
  check.eq(torvanel.getNumCallbacks(), 0, "NUL keys removed")
end

-- The module table is read and written with ordinary access, so its metamethods take part; the
-- traversals see only its own fields.
do
  local virtual = function() end
  local stores = {}
  setmetatable(torvanel, {
    __index = function(_, k) if k == PREFIX .. "virtual" then return virtual end end,
    __newindex = function(t, k, v) stores[#stores + 1] = k; rawset(t, k, v) end,
  })
  torvanel.register("m", f)
  check.same(stores, { PREFIX .. "m" }, "register stores through __newindex")
  check.eq(torvanel.hasId("virtual"), true, "hasId reads through __index")
  check.eq(torvanel.getCallback("virtual"), virtual, "getCallback reads through __index")
  check.eq(torvanel.getNumCallbacks(), 1, "count sees own fields only")
  check.eq(torvanel.getIndexOfId("virtual"), -1, "getIndexOfId sees own fields only")
  setmetatable(torvanel, nil)
  torvanel.removeAll()
end

-- The module table is the global `torvanel`, fetched anew on every call. When it is not a
-- table there are no members, and register has nowhere to store.
do
  local module = torvanel
  module.register("a", f)
  for _, replacement in ipairs({ false, 42, "torvanel", f }) do
    local what = "torvanel = " .. tostring(replacement)
    torvanel = replacement
    check.eq(module.getNumCallbacks(), 0, what .. ": getNumCallbacks")
    check.eq(module.hasId("a"), false, what .. ": hasId")
    check.eq(module.getId(1), nil, what .. ": getId")
    check.eq(module.getIndexOfId("a"), -1, what .. ": getIndexOfId")
    check.eq(module.getCallback("a"), nil, what .. ": getCallback by id")
    check.eq(module.getCallback(1), nil, what .. ": getCallback by position")
    check.eq(module.remove("a"), false, what .. ": remove")
    check.eq(check.pack(module.removeAll()).n, 0, what .. ": removeAll")
    check.fails("Torvanel -> 'id' parameter in register(id, callback) must be a string!",
                module.register, 1, f)
    check.fails("Torvanel -> Global 'torvanel' is not a table in register(id, callback)!",
                module.register, "b", f)
    torvanel = module
    check.eq(module.getCallback("a"), f, what .. ": callback kept")
    check.eq(module.hasId("b"), false, what .. ": nothing registered")
  end
  torvanel = nil
  check.eq(module.hasId("a"), false, "torvanel = nil: hasId")
  check.fails("Torvanel -> Global 'torvanel' is not a table in register(id, callback)!",
              module.register, "b", f)

  -- Another table in its place is the module table from then on.
  local other = {}
  torvanel = other
  module.register("b", f)
  check.eq(rawget(other, PREFIX .. "b"), f, "stored in the new table")
  check.eq(rawget(module, PREFIX .. "b"), nil, "not stored in the old table")
  check.eq(module.getNumCallbacks(), 1, "count of the new table")
  check.eq(module.getId(1), "b", "getId of the new table")
  torvanel = module
  check.eq(module.getNumCallbacks(), 1, "count of the old table")
  check.eq(module.getId(1), "a", "getId of the old table")
  module.removeAll()
end
