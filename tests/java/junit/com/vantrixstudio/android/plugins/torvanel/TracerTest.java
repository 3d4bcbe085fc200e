package com.vantrixstudio.android.plugins.torvanel;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNull;

import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.Test;

/**
 * The tracer on a desktop JVM, without the plug-in: no android.os.Trace, and a tracer whose
 * beginSection throws has that section left unended and the error handed to the listener,
 * while the handler runs as without a tracer.
 */
class TracerTest {
    private final List<String> events = new ArrayList<>();
    private final List<Throwable> heard = new ArrayList<>();

    @AfterEach
    void clear() {
        Torvanel.setTracer(null);
        Torvanel.setErrorListener(null);
        Torvanel.removeHandler("refused");
        Torvanel.removeHandler("kept");
    }

    @Test
    void thereIsNoAndroidTracerWithoutAndroidOsTrace() {
        assertNull(Torvanel.androidTracer());
    }

    @Test
    void aRefusedSectionIsNotEndedAndTheListenerHearsWhy() {
        Torvanel.setErrorListener((id, error) -> heard.add(error));
        Torvanel.setTracer(new Torvanel.Tracer() {
            @Override
            public void beginSection(String name) {
                if (name.endsWith("refused")) {
                    throw new IllegalStateException("no section for " + name);
                }
                events.add("B " + name);
            }

            @Override
            public void endSection() {
                events.add("E");
            }
        });
        Torvanel.setHandler("refused", args -> new Object[] {"ran"});
        Torvanel.setHandler("kept", args -> new Object[] {"ran"});
        byte[] refused = Torvanel.luaCalling("refused", ParameterBlock.encode());
        byte[] kept = Torvanel.luaCalling("kept", ParameterBlock.encode());
        assertEquals(Arrays.asList("ran"), Arrays.asList(ParameterBlock.decode(refused)));
        assertEquals(Arrays.asList("ran"), Arrays.asList(ParameterBlock.decode(kept)));
        assertEquals(Arrays.asList("B callJava kept", "E"), events);
        assertEquals(1, heard.size());
        assertEquals("no section for callJava refused", heard.get(0).getMessage());
    }
}
