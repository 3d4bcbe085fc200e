-- Helpers for the scripts of tables and requests: deep comparison of values, nested tables,
-- error texts checked by their parts, and requests made with a packed argument list.
local check = require "check"
local tables = {}

-- Where a and b first differ ("" when they are the same): numbers compared by value (NaN
-- equal to NaN, and the sign of a zero too), tables by their keys and values, deeply.
local function difference(a, b, path)
  if type(a) ~= type(b) then
    return path .. ": " .. type(b) .. " expected, got " .. type(a) .. " " .. check.show(a)
  end
  if type(a) == "number" then
    if a ~= a and b ~= b then return "" end
    if a ~= b or (a == 0 and 1 / a ~= 1 / b) then
      return path .. ": " .. string.format("%.17g", b) .. " expected, got " ..
             string.format("%.17g", a)
    end
    return ""
  end
  if type(a) ~= "table" then
    if a ~= b then return path .. ": " .. check.show(b) .. " expected, got " .. check.show(a) end
    return ""
  end
  for k, v in pairs(b) do
    local d = difference(a[k], v, path .. "[" .. check.show(k) .. "]")
    if d ~= "" then return d end
  end
  for k in pairs(a) do
    if b[k] == nil then return path .. "[" .. check.show(k) .. "]: unexpected key" end
  end
  return ""
end
tables.difference = difference

-- Fails, naming what, unless actual and expected are deeply the same.
function tables.same(actual, expected, what)
  local d = difference(actual, expected, "")
  if d ~= "" then error((what or "value") .. d, 2) end
end

-- The same for two packed lists of values (check.pack).
function tables.sameValues(actual, expected, what)
  check.eq(actual.n, expected.n, (what or "values") .. " count")
  for i = 1, expected.n do
    local d = difference(actual[i], expected[i], "")
    if d ~= "" then error((what or "values") .. " [" .. i .. "]" .. d, 2) end
  end
end

-- Tables nested `levels` deep, the innermost holding `bottom` at [1]: nested(1) is { bottom }.
function tables.nested(levels, bottom)
  local t = { bottom }
  for _ = 2, levels do t = { t } end
  return t
end

-- The levels of tables at [1], [1][1], ... down to the first value that is not a table, and
-- that value.
function tables.depth(t)
  local levels = 0
  while type(t) == "table" do
    levels = levels + 1
    t = t[1]
  end
  return levels, t
end

-- Calls f(...) and expects it to raise an error whose text, without Lua's position prefix,
-- starts with "Torvanel -> " and contains each of `parts` (plain text). Returns the text.
function tables.failsWith(parts, what, f, ...)
  local ok, err = pcall(f, ...)
  if ok then error(what .. ": expected an error, but the call succeeded", 2) end
  local text = tostring(err):gsub("^[^:]*:%d+: ", "")
  if text:sub(1, 12) ~= "Torvanel -> " then
    error(what .. ": the error " .. check.show(text) .. " does not start with \"Torvanel -> \"", 2)
  end
  for _, part in ipairs(parts) do
    if not text:find(part, 1, true) then
      error(what .. ": the error " .. check.show(text) .. " lacks " .. check.show(part), 2)
    end
  end
  return text
end

-- Whether text contains each of `parts` (plain text); on false also the first part missing.
function tables.contains(text, parts)
  for _, part in ipairs(parts) do
    if not tostring(text):find(part, 1, true) then return false, part end
  end
  return true
end

-- torvanel.request(id, <the packed values>, callback).
function tables.request(id, values, callback)
  local args = { n = values.n or #values }
  for i = 1, args.n do args[i] = values[i] end
  args[args.n + 1] = callback
  return torvanel.request(id, unpack(args, 1, args.n + 1))
end

return tables
