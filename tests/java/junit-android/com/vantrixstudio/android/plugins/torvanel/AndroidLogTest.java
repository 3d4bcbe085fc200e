package com.vantrixstudio.android.plugins.torvanel;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertSame;

import android.util.Log;
import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.io.PrintStream;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.List;
import java.util.stream.Stream;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * Where android.util.Log exists (here the stand-in on the class path), the default print sink
 * and error listener write through it and leave the standard streams alone.
 */
class AndroidLogTest {
    private static final String ID = "android.test";

    private final ByteArrayOutputStream console = new ByteArrayOutputStream();
    private PrintStream savedOut;
    private PrintStream savedErr;

    @BeforeEach
    void captureStandardStreams() {
        savedOut = StandardStreams.out;
        savedErr = StandardStreams.err;
        StandardStreams.out = StandardStreams.open(console);
        StandardStreams.err = StandardStreams.open(console);
        Log.take();
    }

    @AfterEach
    void restore() {
        StandardStreams.out = savedOut;
        StandardStreams.err = savedErr;
        Torvanel.removeHandler(ID);
    }

    @Test
    void printGoesToLogcatAtInfo() {
        Torvanel.print("Gr\u00fc\u00dfe aus Lua");
        Torvanel.print("");
        List<Log.Entry> entries = Log.take();
        assertEquals(2, entries.size());
        for (Log.Entry entry : entries) {
            assertEquals("I", entry.priority);
            assertEquals("Torvanel", entry.tag);
            assertNull(entry.error);
        }
        assertEquals("Gr\u00fc\u00dfe aus Lua", entries.get(0).message);
        assertEquals("", entries.get(1).message);
        assertEquals(0, console.size());
    }

    private static String repeat(char c, int count) {
        StringBuilder text = new StringBuilder();
        for (int i = 0; i < count; i++) {
            text.append(c);
        }
        return text.toString();
    }

    static Stream<Arguments> longTexts() {
        String a = repeat('a', 1000);
        return Stream.of(
                Arguments.of(repeat('a', 2500), List.of(a, a, repeat('a', 500))),
                Arguments.of(repeat('x', 600) + "\n" + repeat('y', 600),
                        List.of(repeat('x', 600), repeat('y', 600))),
                Arguments.of(repeat('a', 999) + "\ud83d\ude00b",
                        List.of(repeat('a', 999), "\ud83d\ude00b")),
                Arguments.of(a, List.of(a)));
    }

    /** Logcat cuts long entries, so a long text goes out in pieces that add up to it. */
    @ParameterizedTest
    @MethodSource("longTexts")
    void longTextsAreLoggedInPieces(String text, List<String> pieces) {
        Torvanel.print(text);
        List<String> logged = new ArrayList<>();
        for (Log.Entry entry : Log.take()) {
            assertEquals("I", entry.priority);
            logged.add(entry.message);
        }
        assertEquals(pieces, logged);
    }

    @Test
    void failedCallsGoToLogcatAsOneWarning() {
        IOException failure = new IOException("disk full");
        Torvanel.setHandler(ID, params -> {
            throw failure;
        });
        assertNull(Torvanel.luaCalling(ID, "0#".getBytes(StandardCharsets.US_ASCII)));
        assertNull(Torvanel.luaCalling("android.nobody", "0#".getBytes(StandardCharsets.US_ASCII)));

        List<Log.Entry> entries = Log.take();
        assertEquals(2, entries.size());
        assertEquals("W", entries.get(0).priority);
        assertEquals("Torvanel", entries.get(0).tag);
        assertEquals("callJava(\"" + ID + "\") failed", entries.get(0).message);
        assertSame(failure, entries.get(0).error);
        assertEquals("callJava(\"android.nobody\") failed", entries.get(1).message);
        assertEquals(IllegalStateException.class, entries.get(1).error.getClass());
        assertEquals(0, console.size());
    }

    @Test
    void failedCallsAndRequestsAndTheShutdownReportAreNamedInTheirWarnings() {
        IOException failure = new IOException("disk full");
        Torvanel.setHandler(ID, params -> {
            throw failure;
        });
        Torvanel.ReplyChannel channel = new Torvanel.ReplyChannel() {
            @Override
            public boolean reply(long handle, boolean failed, byte[] block) {
                return true;
            }

            @Override
            public boolean isOpen(long handle) {
                return true;
            }
        };
        Torvanel.replyChannel = channel;
        try {
            assertNull(Torvanel.luaCall(ID, "0#".getBytes(StandardCharsets.US_ASCII)));
            Torvanel.luaRequest(ID, "0#".getBytes(StandardCharsets.US_ASCII), 1);
            Torvanel.shutdownReport(0, 0, 4);
        } finally {
            Torvanel.replyChannel = null;
            Torvanel.takeCallFailure();
        }
        List<Log.Entry> entries = Log.take();
        assertEquals(3, entries.size());
        assertEquals("call(\"" + ID + "\") failed", entries.get(0).message);
        assertSame(failure, entries.get(0).error);
        assertEquals("request(\"" + ID + "\") failed", entries.get(1).message);
        assertSame(failure, entries.get(1).error);
        assertEquals("W", entries.get(2).priority);
        assertEquals("Torvanel -> shutdown dropped 0 queued calls and 0 replies, and closed 4"
                + " open requests", entries.get(2).message);
        assertNull(entries.get(2).error, "the report goes without a stack trace");
        assertEquals(0, console.size());
    }
}
