// Raising Lua errors from native code.
//
// Standard Lua 5.1 raises with longjmp, which skips C++ destructors; LuaJIT unwinds through C++
// frames. So the frames that own resources (JNI guards, scratch storage) never raise and never
// call a Lua function that can raise: they return a Failure, and a thin lua_CFunction raises it
// once every guard has died. The text is raised verbatim, never used as a format, with Lua's
// usual position prefix in front of it (as luaL_error gives it).
#ifndef TORVANEL_BASE_LUA_ERROR_H
#define TORVANEL_BASE_LUA_ERROR_H

#include <cstddef>

extern "C" {
#include <lua.h>
}

namespace torvanel {

[[noreturn]] void raiseLuaError(lua_State* L, const char* text);

// Raises head, then `length` bytes of detail (an id, say), then tail.
[[noreturn]] void raiseLuaError(lua_State* L, const char* head, const char* detail, size_t length,
                                const char* tail);

// The outcome of a step that must not raise: nothing, a text to raise (head, `length` bytes of
// detail, tail; the pointers stay valid until it is raised), or an error value that a protected
// call left on top of the Lua stack. Trivially destructible, so it may cross a raise.
class Failure {
 public:
  constexpr Failure() = default;

  static constexpr Failure text(const char* text) { return Failure(Kind::Text, text, "", 0, ""); }
  static constexpr Failure composed(const char* head, const char* detail, size_t length,
                                    const char* tail) {
    return Failure(Kind::Text, head, detail, length, tail);
  }
  // The value on top of the stack, raised as it is, or with the position in front (for the
  // plug-in's own texts raised inside a protected call, which has no position of its own).
  static constexpr Failure valueOnStack(bool withPosition) {
    return Failure(withPosition ? Kind::ValueWithPosition : Kind::Value, "", "", 0, "");
  }

  explicit constexpr operator bool() const { return kind_ != Kind::None; }

  // Raises the failure on L. Call it only with no resource left to give back.
  [[noreturn]] void raise(lua_State* L) const;

 private:
  enum class Kind : unsigned char { None, Text, Value, ValueWithPosition };

  constexpr Failure(Kind kind, const char* head, const char* detail, size_t length,
                    const char* tail)
      : kind_(kind), head_(head), detail_(detail), length_(length), tail_(tail) {}

  Kind kind_ = Kind::None;
  const char* head_ = "";
  const char* detail_ = "";
  size_t length_ = 0;
  const char* tail_ = "";
};

}  // namespace torvanel

#endif
