package com.vantrixstudio.android.plugins.torvanel;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;

import org.junit.jupiter.api.Test;

/**
 * Java's asks without the plug-in: the refusals that come before anything is queued, and the
 * outcomes of the askers' table (the plug-in's side is in the Lua scenario ask_lua.lua and the
 * native test lua_ask_lifetime_test.cpp).
 */
class TorvanelAskTest {
    @Test
    void requestLuaRefusesANullAnswerAndValuesThatCannotBeEncoded() {
        IllegalArgumentException nullAnswer = assertThrows(IllegalArgumentException.class,
                () -> Torvanel.requestLua("game.x", null, 1));
        assertEquals("Torvanel -> requestLua(\"game.x\"): the answer is null",
                nullAnswer.getMessage());
        IllegalArgumentException value = assertThrows(IllegalArgumentException.class,
                () -> Torvanel.requestLua("game.x", new Recorder(), new Object()));
        assertEquals(0, value.getMessage().indexOf("Torvanel -> requestLua(\"game.x\"): "),
                value.getMessage());
        assertEquals(0, LuaAsks.waitingCount());
    }

    @Test
    void callLuaAndWaitRefusesAThreadHoldingTheLockAndANegativeTimeOut() {
        IllegalStateException holding;
        synchronized (Torvanel.class) {
            holding = assertThrows(IllegalStateException.class,
                    () -> Torvanel.callLuaAndWait(1000, "game.save"));
        }
        assertEquals("Torvanel -> callLuaAndWait(\"game.save\"): called on the Lua thread or "
                + "holding Torvanel's monitor, it would wait for itself", holding.getMessage());
        assertThrows(IllegalArgumentException.class,
                () -> Torvanel.callLuaAndWait(-1, "game.save"));
        IllegalArgumentException value = assertThrows(IllegalArgumentException.class,
                () -> Torvanel.callLuaAndWait(10, "game.save", new Object()));
        assertEquals(0, value.getMessage().indexOf("Torvanel -> callLuaAndWait(\"game.save\"): "),
                value.getMessage());
        assertEquals(0, LuaAsks.waitingCount());
    }

    @Test
    void anOutcomeForATokenNoLongerWaitingIsDropped() {
        // No ask was made under these tokens: nothing is called, nothing thrown.
        Torvanel.luaAnswered(987654321L, false, ParameterBlock.encode(1));
        Torvanel.luaAnswered(987654322L, true, null);
        Torvanel.luaAsksClosed();
        assertEquals(0, LuaAsks.waitingCount());
    }

    private static final class Recorder implements Torvanel.LuaAnswer {
        @Override
        public void onAnswer(Object[] results) {
            throw new AssertionError("answered");
        }

        @Override
        public void onFailure(String message) {
            throw new AssertionError("failed: " + message);
        }
    }
}
