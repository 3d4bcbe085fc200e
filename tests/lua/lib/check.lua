-- Small assertion helpers for the Lua test scripts.
local check = {}

local function show(v)
  if type(v) == "string" then return string.format("%q", v) end
  return tostring(v)
end
check.show = show

function check.eq(actual, expected, what)
  if actual ~= expected and not (actual ~= actual and expected ~= expected) then
    error((what or "value") .. ": expected " .. show(expected) .. ", got " .. show(actual), 2)
  end
end

-- Compares two lists of values, element by element, and their lengths.
function check.same(actual, expected, what)
  what = what or "values"
  check.eq(actual.n or #actual, expected.n or #expected, what .. " count")
  for i = 1, (expected.n or #expected) do
    check.eq(actual[i], expected[i], what .. " [" .. i .. "]")
  end
end

function check.pack(...)
  return { n = select("#", ...), ... }
end

-- Calls f and expects it to fail with exactly `message` after Lua's position prefix.
function check.fails(message, f, ...)
  local ok, err = pcall(f, ...)
  if ok then error("expected the error " .. show(message) .. ", but the call succeeded", 2) end
  local text = tostring(err):gsub("^[^:]*:%d+: ", "")
  if text ~= message then
    error("expected the error " .. show(message) .. ", got " .. show(tostring(err)), 2)
  end
end

return check
