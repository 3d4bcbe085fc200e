// The texts of writeBlockValues' errors: the path of keys where one was found, and the whole
// description.
#include <cstdio>
#include <cstring>

#include "marshal/block_table_writer.h"
#include "marshal/number_text.h"

namespace torvanel {

namespace block_items {

namespace {

constexpr size_t kStringKeyLimit = 40;  // bytes of a string key shown in a path
constexpr char kCut[] = "...";
constexpr size_t kCutSize = 3;

// Appends to the path while room for "..." stays after it. The first piece that does not fit
// cuts the path to end in "...": after the whole keys before it when they fill half the
// capacity or more, else inside the piece; nothing is appended after that.
void appendToPath(BlockWriteError& error, const char* bytes, size_t length) {
  if (error.pathCut) return;
  const size_t kept = kBlockWritePathCapacity - kCutSize;
  if (kept - error.pathLength >= length) {
    std::memcpy(error.path + error.pathLength, bytes, length);
    error.pathLength += length;
    return;
  }
  if (error.pathLength < kBlockWritePathCapacity / 2) {
    // Less than the piece (it did not fit); said again so that the compiler sees the bound.
    const size_t part = kept - error.pathLength < length ? kept - error.pathLength : length;
    std::memcpy(error.path + error.pathLength, bytes, part);
    error.pathLength += part;
  }
  std::memcpy(error.path + error.pathLength, kCut, kCutSize);
  error.pathLength += kCutSize;
  error.pathCut = true;
}

}  // namespace

const char* blockTypeName(int luaType) {
  switch (luaType) {
    case LUA_TNIL: return "nil";
    case LUA_TBOOLEAN: return "boolean";
    case LUA_TLIGHTUSERDATA: return "light userdata";
    case LUA_TNUMBER: return "number";
    case LUA_TSTRING: return "string";
    case LUA_TTABLE: return "table";
    case LUA_TFUNCTION: return "function";
    case LUA_TUSERDATA: return "userdata";
    case LUA_TTHREAD: return "thread";
    default: return "value";
  }
}

void clearPath(BlockWriteError& error) {
  error.pathLength = 0;
  error.pathCut = false;
}

void appendStringKey(BlockWriteError& error, const char* bytes, size_t length) {
  // Escaped as Lua source writes a string: at most 4 bytes for each byte of the key.
  char text[2 + 4 * kStringKeyLimit + kCutSize + 2];
  size_t at = 0;
  text[at++] = '[';
  text[at++] = '"';
  const size_t shown = length < kStringKeyLimit ? length : kStringKeyLimit;
  for (size_t i = 0; i < shown; ++i) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c == '"' || c == '\\') {
      text[at++] = '\\';
      text[at++] = static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f) {
      at += static_cast<size_t>(std::snprintf(text + at, sizeof text - at, "\\%u", c));
    } else {
      text[at++] = static_cast<char>(c);
    }
  }
  if (shown < length) {
    std::memcpy(text + at, kCut, kCutSize);
    at += kCutSize;
  }
  text[at++] = '"';
  text[at++] = ']';
  appendToPath(error, text, at);
}

void appendNumberKey(BlockWriteError& error, double key) {
  char text[1 + kNumberTextCapacity + 1];
  text[0] = '[';
  const size_t length = formatNumberText(key, text + 1);
  text[1 + length] = ']';
  appendToPath(error, text, length + 2);
}

void appendBooleanKey(BlockWriteError& error, bool key) {
  if (key) {
    appendToPath(error, "[true]", 6);
  } else {
    appendToPath(error, "[false]", 7);
  }
}

}  // namespace block_items

// The longest text: the longest of the words (the depth's, with the longest argument number)
// and a whole path.
static_assert(sizeof "argument -2147483648 nests tables deeper than 100 levels at " - 1 +
                      kBlockWritePathCapacity <
                  kBlockWriteErrorTextCapacity,
              "every text fits with its NUL");
static_assert(kMaxTableDepth < 1000, "the depth in the text takes three digits at most");

size_t describeBlockWriteError(const BlockWriteError& error, char* out, size_t capacity) {
  const size_t pathLength = error.pathLength;
  const int path = static_cast<int>(pathLength);
  const char* const at = pathLength != 0 ? " at " : "";
  int length = 0;
  switch (error.kind) {
    case BlockWriteError::Kind::kNone: length = std::snprintf(out, capacity, "no error"); break;
    case BlockWriteError::Kind::kOutOfMemory:
      length = std::snprintf(out, capacity, "out of memory");
      break;
    case BlockWriteError::Kind::kUnsupportedValue:
      if (pathLength == 0) {
        length =
            std::snprintf(out, capacity, "argument %d is a %s", error.argument, error.typeName);
      } else {
        length = std::snprintf(out, capacity, "argument %d holds a %s at %.*s", error.argument,
                               error.typeName, path, error.path);
      }
      break;
    case BlockWriteError::Kind::kUnsupportedKey:
      length = std::snprintf(out, capacity, "argument %d has a %s as a key%s%.*s", error.argument,
                             error.typeName, at, path, error.path);
      break;
    case BlockWriteError::Kind::kCycle:
      length = std::snprintf(out, capacity, "argument %d is a table that contains itself%s%.*s",
                             error.argument, at, path, error.path);
      break;
    case BlockWriteError::Kind::kTooDeep:
      length = std::snprintf(out, capacity, "argument %d nests tables deeper than %d levels%s%.*s",
                             error.argument, kMaxTableDepth, at, path, error.path);
      break;
  }
  if (length < 0) {
    if (capacity != 0) out[0] = '\0';
    return 0;
  }
  const size_t written = static_cast<size_t>(length);
  return capacity == 0 ? 0 : (written < capacity ? written : capacity - 1);
}

}  // namespace torvanel
