package com.vantrixstudio.android.plugins.torvanel;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertNull;

import android.os.Trace;
import java.util.Arrays;
import java.util.Collections;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;

/**
 * Where android.os.Trace exists (here the stand-in on the class path), androidTracer() sends the
 * sections there, each name cut to the platform's limit, and a handler's section ends also when
 * the handler throws.
 */
class AndroidTraceTest {
    private static final String KIND = "callJava ";
    private static final String PLAIN = String.join("", Collections.nCopies(200, "x"));
    /** A surrogate pair that straddles the limit: it goes whole. */
    private static final String STRADDLING =
            String.join("", Collections.nCopies(127 - KIND.length() - 1, "y")) + "\uD83D\uDE00tail";

    @BeforeEach
    void setAndroidTracer() {
        Torvanel.setTracer(Torvanel.androidTracer());
        Trace.take();
    }

    @AfterEach
    void clearTracer() {
        Torvanel.setTracer(null);
        for (String id : new String[] {"save", "fails", PLAIN, STRADDLING}) {
            Torvanel.removeHandler(id);
        }
        Torvanel.takeCallFailure();
    }

    @Test
    void handlersAreSectionsOfTheSystemTrace() {
        assertNotNull(Torvanel.androidTracer());
        Torvanel.setHandler("save", args -> new Object[0]);
        Torvanel.setHandler("fails", args -> {
            throw new IllegalStateException("the handler fails");
        });
        Torvanel.setErrorListener((id, error) -> { });
        try {
            assertNotNull(Torvanel.luaCalling("save", ParameterBlock.encode()));
            assertNull(Torvanel.luaCalling("fails", ParameterBlock.encode()));
            assertNull(Torvanel.luaCall("fails", ParameterBlock.encode()));
        } finally {
            Torvanel.setErrorListener(null);
        }
        assertEquals(Arrays.asList("B callJava save", "E", "B callJava fails", "E",
                "B call fails", "E"), Trace.take());
    }

    @Test
    void namesAreCutToTheLimitOutsideSurrogatePairs() {
        Torvanel.setHandler(PLAIN, args -> new Object[0]);
        Torvanel.setHandler(STRADDLING, args -> new Object[0]);
        Torvanel.luaCalling(PLAIN, ParameterBlock.encode());
        Torvanel.luaCalling(STRADDLING, ParameterBlock.encode());
        assertEquals(Arrays.asList("B " + (KIND + PLAIN).substring(0, 127), "E",
                "B " + (KIND + STRADDLING).substring(0, 126), "E"), Trace.take());
    }
}
