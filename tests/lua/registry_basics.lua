-- The callback registry by id: register, remove, hasId, getCallback and the keys they use.
local check = require "check"
require "torvanel"

local PREFIX = "TNCALLBACK_"
local function f() end
local function g() end

-- Every field of the module table, for comparing before and after.
local function fields()
  local copy = {}
  for k, v in pairs(torvanel) do copy[k] = v end
  return copy
end
local function sameFields(before, what)
  local after = fields()
  for k, v in pairs(before) do check.eq(after[k], v, what .. " " .. tostring(k)) end
  for k in pairs(after) do check.eq(before[k] ~= nil, true, what .. " new field " .. tostring(k)) end
end

-- An empty registry.
do
  local before = fields()
  check.eq(torvanel.getNumCallbacks(), 0, "empty count")
  check.eq(torvanel.getId(1), nil, "empty getId")
  check.eq(torvanel.getCallback(1), nil, "empty getCallback by position")
  check.eq(torvanel.getCallback("a"), nil, "empty getCallback by id")
  check.eq(torvanel.getIndexOfId("a"), -1, "empty getIndexOfId")
  check.eq(torvanel.hasId("a"), false, "empty hasId")
  check.eq(torvanel.remove("a"), false, "empty remove")
  torvanel.removeAll()
  sameFields(before, "empty removeAll")
end

-- How many values each function returns.
do
  check.eq(check.pack(torvanel.register("a", f)).n, 0, "register results")
  check.same(check.pack(torvanel.hasId("a")), { true }, "hasId results")
  check.same(check.pack(torvanel.getNumCallbacks()), { 1 }, "getNumCallbacks results")
  check.same(check.pack(torvanel.getId(1)), { "a" }, "getId results")
  check.same(check.pack(torvanel.getId(2)), { n = 1, nil }, "getId results when absent")
  check.same(check.pack(torvanel.getIndexOfId("a")), { 1 }, "getIndexOfId results")
  check.same(check.pack(torvanel.getCallback(1)), { f }, "getCallback by position results")
  check.same(check.pack(torvanel.getCallback(2)), { n = 1, nil }, "getCallback absent results")
  check.same(check.pack(torvanel.getCallback("a")), { f }, "getCallback by id results")
  check.same(check.pack(torvanel.getCallback("b")), { n = 1, nil }, "getCallback by id absent")
  check.same(check.pack(torvanel.remove("a")), { true }, "remove results")
  check.same(check.pack(torvanel.remove("a")), { false }, "remove results when absent")
  check.eq(check.pack(torvanel.removeAll()).n, 0, "removeAll results")
end

-- The callback is stored as itself under the prefix and the id; registering again replaces it.
do
  torvanel.register("a", f)
  check.eq(rawget(torvanel, PREFIX .. "a"), f, "stored under its key")
  torvanel.register("a", g)
  check.eq(torvanel.getNumCallbacks(), 1, "re-registered count")
  check.eq(rawget(torvanel, PREFIX .. "a"), g, "re-registered value")
  check.eq(torvanel.getCallback("a"), g, "re-registered getCallback by id")
  check.eq(torvanel.getCallback(1), g, "re-registered getCallback by position")
  check.eq(torvanel.getId(1), "a", "re-registered getId")

  -- C functions are callbacks too.
  torvanel.register("c", print)
  check.eq(torvanel.getCallback("c"), print, "C function callback")
  check.eq(torvanel.hasId("c"), true, "C function hasId")

  check.eq(torvanel.remove("a"), true, "remove a")
  check.eq(rawget(torvanel, PREFIX .. "a"), nil, "removed field")
  check.eq(torvanel.hasId("a"), false, "removed hasId")
  check.eq(torvanel.getCallback("a"), nil, "removed getCallback")
  check.eq(torvanel.getIndexOfId("a"), -1, "removed getIndexOfId")
  check.eq(torvanel.remove("a"), false, "remove a again")
  check.eq(torvanel.getNumCallbacks(), 1, "count after remove")
  torvanel.removeAll()
end

-- Ids are any bytes up to the first NUL: each works by id and round-trips through its position.
do
  local ids = {
    "", "x", "1", "with space", "%s%d%%", "\128\255\192", "é字", PREFIX, "a.b:c",
    string.rep("k", 245), string.rep("l", 246), string.rep("m", 5000),
  }
  local fns = {}
  for i, id in ipairs(ids) do
    fns[i] = function() return i end
    torvanel.register(id, fns[i])
  end
  check.eq(torvanel.getNumCallbacks(), #ids, "count of ids")
  for i, id in ipairs(ids) do
    local what = "id " .. check.show(id:sub(1, 20))
    check.eq(rawget(torvanel, PREFIX .. id), fns[i], what .. " key")
    check.eq(torvanel.hasId(id), true, what .. " hasId")
    check.eq(torvanel.getCallback(id), fns[i], what .. " getCallback")
    local position = torvanel.getIndexOfId(id)
    check.eq(torvanel.getId(position), id, what .. " getId")
    check.eq(torvanel.getCallback(position), fns[i], what .. " getCallback by position")
  end
  -- The empty id is the bare prefix.
  check.eq(rawget(torvanel, PREFIX), fns[1], "empty id key")
  for i, id in ipairs(ids) do
    check.eq(torvanel.remove(id), true, "remove " .. i)
  end
  check.eq(torvanel.getNumCallbacks(), 0, "all removed")
end

-- A string argument of getCallback is always an id, a number always a position.
do
  local one, other = function() end, function() end
  torvanel.register("1", one)
  torvanel.register("2", other)
  check.eq(torvanel.getCallback("1"), one, "getCallback '1'")
  check.eq(torvanel.getCallback("2"), other, "getCallback '2'")
  check.eq(torvanel.getCallback(torvanel.getIndexOfId("2")), other, "position of '2'")
  check.eq(torvanel.getCallback("01"), nil, "getCallback '01'")
  check.eq(torvanel.hasId("1.0"), false, "hasId '1.0'")
  torvanel.removeAll()
end

-- An id is cut at its first NUL, so no key ever holds one.
do
  torvanel.register("n\0tail", f)
  check.eq(rawget(torvanel, PREFIX .. "n"), f, "cut key")
  check.eq(rawget(torvanel, PREFIX .. "n\0tail"), nil, "no key with NUL")
  check.eq(torvanel.getNumCallbacks(), 1, "count after NUL id")
  check.eq(torvanel.getId(1), "n", "getId of a cut id")
  check.eq(torvanel.hasId("n"), true, "hasId of the cut id")
  check.eq(torvanel.hasId("n\0other"), true, "hasId with another tail")
  check.eq(torvanel.getCallback("n\0x"), f, "getCallback with a tail")
  check.eq(torvanel.getIndexOfId("n\0zzz"), 1, "getIndexOfId with a tail")
  torvanel.register("\0abc", g)
  check.eq(rawget(torvanel, PREFIX), g, "leading NUL gives the empty id")
  check.eq(torvanel.hasId(""), true, "hasId of the empty id")
  check.eq(torvanel.remove("n\0q"), true, "remove with a tail")
  check.eq(torvanel.remove(""), true, "remove the empty id")
  check.eq(torvanel.getNumCallbacks(), 0, "NUL ids removed")
end
