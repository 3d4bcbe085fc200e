package com.vantrixstudio.android.plugins.torvanel;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.nio.charset.StandardCharsets;
import java.util.HashSet;
import java.util.List;
import java.util.Set;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;

/**
 * The statistics of the Lua-to-Java crossings, counted at the entries the native side calls,
 * without the native library: replies go to a channel that keeps nothing.
 */
class TorvanelStatsTest {
    private static final byte[] ONE = bytes("1#S3*Ada#");

    private static byte[] bytes(String text) {
        return text.getBytes(StandardCharsets.ISO_8859_1);
    }

    private static final class Channel implements Torvanel.ReplyChannel {
        final Set<Long> closed = new HashSet<>();

        @Override
        public synchronized boolean reply(long handle, boolean failed, byte[] block) {
            return closed.add(handle);
        }

        @Override
        public synchronized boolean isOpen(long handle) {
            return !closed.contains(handle);
        }
    }

    @BeforeEach
    void setUp() {
        Torvanel.replyChannel = new Channel();
        Torvanel.setErrorListener((id, error) -> { });
        Torvanel.setHandler("greet", params -> new Object[] {"hi " + params[0]});
        Torvanel.setHandler("boom", params -> {
            throw new IllegalStateException("boom");
        });
        Torvanel.setRequestHandler("store", (params, reply) -> reply.send(true));
        Torvanel.setRequestHandler("broken", (params, reply) -> {
            throw new IllegalStateException("broken");
        });
    }

    @AfterEach
    void tearDown() {
        Torvanel.setStatsEnabled(false);
        Torvanel.resetStats();
        for (String id : new String[] {"greet", "boom", "store", "broken"}) {
            Torvanel.removeHandler(id);
        }
        Torvanel.setErrorListener(null);
        Torvanel.replyChannel = null;
    }

    private static Torvanel.IdStats find(List<Torvanel.IdStats> ids, String kind, String id) {
        for (Torvanel.IdStats each : ids) {
            if (each.kind().equals(kind) && each.id().equals(id)) {
                return each;
            }
        }
        return null;
    }

    private static void runKnownSequence() {
        long handle = 100;
        for (int i = 0; i < 3; i++) {
            Torvanel.luaCalling("greet", ONE);
        }
        Torvanel.luaCalling("boom", ONE);
        Torvanel.luaCalling("missing", ONE);
        Torvanel.luaCall("greet", ONE);
        Torvanel.luaCall("missing", ONE);
        Torvanel.luaRequest("store", ONE, handle++);
        Torvanel.luaRequest("store", ONE, handle++);
        Torvanel.luaRequest("broken", ONE, handle++);
        Torvanel.luaRequest("greet", ONE, handle++);
        Torvanel.luaRequest("missing", ONE, handle++);
    }

    @Test
    void offByDefaultAndCountsNothing() {
        runKnownSequence();
        Torvanel.Stats stats = Torvanel.getStats();
        assertTrue(stats.ids().isEmpty());
        assertEquals(0, stats.frames());
    }

    @Test
    void countsEveryKnownCrossingOnce() {
        Torvanel.setStatsEnabled(true);
        runKnownSequence();
        List<Torvanel.IdStats> ids = Torvanel.getStats().ids();
        byte[] greeted = Torvanel.luaCalling("greet", ONE);
        int resultLength = greeted.length;
        // kind, id, count, failures, bytes to Java, bytes to Lua
        Object[][] expected = {
            {"callJava", "greet", 3L, 0L, 3L * ONE.length, 3L * resultLength},
            {"callJava", "boom", 1L, 1L, (long) ONE.length, 0L},
            {"callJava", "missing", 1L, 1L, (long) ONE.length, 0L},
            {"call", "greet", 1L, 0L, (long) ONE.length, (long) resultLength},
            {"call", "missing", 1L, 1L, (long) ONE.length, 0L},
            {"request", "store", 2L, 0L, 2L * ONE.length, 0L},
            {"request", "broken", 1L, 1L, (long) ONE.length, 0L},
            {"request", "greet", 1L, 0L, (long) ONE.length, 0L},
            {"request", "missing", 1L, 1L, (long) ONE.length, 0L},
        };
        assertEquals(expected.length, ids.size());
        for (Object[] row : expected) {
            Torvanel.IdStats entry = find(ids, (String) row[0], (String) row[1]);
            assertNotNull(entry, row[0] + " " + row[1]);
            assertEquals(row[2], entry.count(), row[0] + " " + row[1] + " count");
            assertEquals(row[3], entry.failures(), row[0] + " " + row[1] + " failures");
            assertEquals(row[4], entry.bytesToJava(), row[0] + " " + row[1] + " to Java");
            assertEquals(row[5], entry.bytesToLua(), row[0] + " " + row[1] + " to Lua");
            assertTrue(entry.maxNanos() > 0 && entry.maxNanos() <= entry.totalNanos(),
                    row[0] + " " + row[1] + " times");
        }
        for (int i = 1; i < ids.size(); i++) {
            assertTrue(ids.get(i - 1).totalNanos() >= ids.get(i).totalNanos(), "most time first");
        }
        assertThrows(UnsupportedOperationException.class, () -> ids.remove(0));
    }

    /** Bytes the current thread allocated while {@code calls} ran {@code times} times. */
    private static long allocatedBy(Runnable calls, int times) {
        com.sun.management.ThreadMXBean threads =
                (com.sun.management.ThreadMXBean) java.lang.management.ManagementFactory
                        .getThreadMXBean();
        long id = Thread.currentThread().getId();
        long before = threads.getThreadAllocatedBytes(id);
        for (int i = 0; i < times; i++) {
            calls.run();
        }
        return threads.getThreadAllocatedBytes(id) - before;
    }

    @Test
    void anIdSeenIsCountedWithoutAllocating() {
        byte[] prepared = bytes("1#B1#");
        Torvanel.setRawHandler("raw", params -> prepared);
        try {
            Runnable call = () -> Torvanel.luaCalling("raw", ONE);
            Torvanel.setStatsEnabled(true);
            allocatedBy(call, 20_000);  // the id seen, the paths compiled
            long on = allocatedBy(call, 100_000);
            Torvanel.setStatsEnabled(false);
            allocatedBy(call, 20_000);
            long off = allocatedBy(call, 100_000);
            // The raw handler's path allocates nothing of its own; what counting adds must stay
            // far below one object a call (a few kilobytes of noise from the measuring itself).
            assertTrue(on - off < 100_000L, "counting allocated " + (on - off) + " bytes");
        } finally {
            Torvanel.removeHandler("raw");
        }
    }

    @Test
    void aSnapshotStaysAsItWasAndResetClears() {
        Torvanel.setStatsEnabled(true);
        Torvanel.luaCalling("greet", ONE);
        Torvanel.Stats before = Torvanel.getStats();
        Torvanel.luaCalling("greet", ONE);
        assertEquals(1L, find(before.ids(), "callJava", "greet").count());
        assertEquals(2L, find(Torvanel.getStats().ids(), "callJava", "greet").count());
        Torvanel.resetStats();
        assertTrue(Torvanel.getStats().ids().isEmpty());
    }

    @Test
    void turnedOffKeepsTheCountsAndTurnedOnStartsAgain() {
        Torvanel.setStatsEnabled(true);
        Torvanel.luaCalling("greet", ONE);
        Torvanel.setStatsEnabled(false);
        Torvanel.luaCalling("greet", ONE);
        assertEquals(1L, find(Torvanel.getStats().ids(), "callJava", "greet").count());
        Torvanel.setStatsEnabled(true);
        assertNull(find(Torvanel.getStats().ids(), "callJava", "greet"));
    }
}
