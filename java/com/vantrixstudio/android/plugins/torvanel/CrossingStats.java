package com.vantrixstudio.android.plugins.torvanel;

import java.util.ArrayList;
import java.util.Collections;
import java.util.Comparator;
import java.util.HashMap;
import java.util.List;
import java.util.Map;

/**
 * The statistics of the crossings that Java sees begin and end: one {@link Counts} an id and
 * kind, kept in one map a kind. A crossing is counted by {@link #begin} (its moment on the
 * monotonic clock, or 0 while counting is off) and {@link #end}.
 *
 * <p>Every change is made holding Torvanel's monitor: the Lua-to-Java entry points run on the
 * Lua thread holding it already, and {@link #snapshot}, {@link #reset} and {@link #setEnabled}
 * take it. An id seen once keeps its counts until a reset, so counting an id already seen
 * allocates nothing: a map lookup with the id's string (whose hash the string keeps) and a few
 * additions.
 */
final class CrossingStats {
    /** The kinds of crossing, as {@link Torvanel.IdStats#kind} names them. */
    static final String CALL_JAVA = "callJava";
    static final String CALL = "call";
    static final String REQUEST = "request";

    private static final HashMap<String, Counts> CALL_JAVA_COUNTS = new HashMap<String, Counts>();
    private static final HashMap<String, Counts> CALL_COUNTS = new HashMap<String, Counts>();
    private static final HashMap<String, Counts> REQUEST_COUNTS = new HashMap<String, Counts>();

    private CrossingStats() {
    }

    /** The counts of one id and kind. */
    static final class Counts {
        long count;
        long failures;
        long totalNanos;
        long maxNanos;
        long bytesToJava;
        long bytesToLua;
    }

    /** Whether crossings are counted now. */
    static boolean enabled() {
        return Torvanel.statsEnabled;
    }

    /** Turns counting on (from off: the counts start again at zero) or off (the counts stay). */
    static void setEnabled(boolean on) {
        synchronized (Torvanel.class) {
            if (on && !Torvanel.statsEnabled) {
                clear();
            }
            Torvanel.statsEnabled = on;
            try {
                Torvanel.nativeSetStatsEnabled(on);
            } catch (UnsatisfiedLinkError notBound) {
                // The library reads the field when it binds the class.
            }
        }
    }

    /** Sets every count back to zero; the ids are forgotten. */
    static void reset() {
        synchronized (Torvanel.class) {
            clear();
            try {
                Torvanel.nativeResetStats();
            } catch (UnsatisfiedLinkError notBound) {
                // Nothing was counted on the native side.
            }
        }
    }

    private static void clear() {
        CALL_JAVA_COUNTS.clear();
        CALL_COUNTS.clear();
        REQUEST_COUNTS.clear();
    }

    /** The moment a crossing begins, on the monotonic clock; 0 while counting is off. */
    static long begin() {
        return Torvanel.statsEnabled ? nowNanos() : 0L;
    }

    /** The monotonic clock, never 0 (0 marks a crossing begun while counting was off). */
    private static long nowNanos() {
        long now = System.nanoTime();
        return now == 0L ? 1L : now;
    }

    /**
     * Counts a Lua-to-Java crossing of the kind that began at {@code began} (from
     * {@link #begin}) and ends now. Nothing is counted for one begun while counting was off,
     * or when counting was turned off meanwhile. Runs holding Torvanel's monitor.
     *
     * @param kind     {@link #CALL_JAVA}, {@link #CALL} or {@link #REQUEST}
     * @param toJava   the length of the block that crossed to Java
     * @param toLua    the length of the block that crossed back (0 for none)
     */
    static void end(String kind, String id, long began, boolean failed, int toJava, int toLua) {
        if (began == 0L || !Torvanel.statsEnabled) {
            return;
        }
        long nanos = nowNanos() - began;
        HashMap<String, Counts> counts = mapOf(kind);
        String key = id == null ? "" : id;
        Counts entry = counts.get(key);
        if (entry == null) {
            entry = new Counts();
            counts.put(key, entry);
        }
        entry.count++;
        if (failed) {
            entry.failures++;
        }
        entry.totalNanos += nanos;
        if (nanos > entry.maxNanos) {
            entry.maxNanos = nanos;
        }
        entry.bytesToJava += toJava;
        entry.bytesToLua += toLua;
    }

    private static HashMap<String, Counts> mapOf(String kind) {
        if (kind == CALL_JAVA) {
            return CALL_JAVA_COUNTS;
        }
        return kind == CALL ? CALL_COUNTS : REQUEST_COUNTS;
    }

    /**
     * A snapshot of every count: Java's and the native side's (the passes, the queue and the
     * deliveries to Lua), the ids most time first (then by kind and id).
     */
    static Torvanel.Stats snapshot() {
        ArrayList<Torvanel.IdStats> ids = new ArrayList<Torvanel.IdStats>();
        Object[] passes = null;
        synchronized (Torvanel.class) {
            copy(CALL_JAVA, CALL_JAVA_COUNTS, ids);
            copy(CALL, CALL_COUNTS, ids);
            copy(REQUEST, REQUEST_COUNTS, ids);
            try {
                passes = ParameterBlock.decode(Torvanel.nativeStats());
            } catch (UnsatisfiedLinkError notBound) {
                // Nothing was counted on the native side.
            }
        }
        long[] pass = new long[NATIVE_PASS_ITEMS];
        if (passes != null) {
            for (int i = 0; i < NATIVE_PASS_ITEMS; i++) {
                pass[i] = number(passes[i]);
            }
            for (int i = NATIVE_PASS_ITEMS; i + NATIVE_ID_ITEMS <= passes.length;
                    i += NATIVE_ID_ITEMS) {
                ids.add(new Torvanel.IdStats((String) passes[i + 1], (String) passes[i],
                        number(passes[i + 2]), number(passes[i + 3]), number(passes[i + 4]),
                        number(passes[i + 5]), number(passes[i + 6]), number(passes[i + 7])));
            }
        }
        Collections.sort(ids, MOST_TIME_FIRST);
        return new Torvanel.Stats(pass[0], pass[1], pass[2], (int) pass[3], (int) pass[4], ids);
    }

    /** The snapshot as Lua's {@code torvanel.getStats()} gives it: a table of the same facts. */
    static Map<String, Object> table(Torvanel.Stats stats) {
        Map<String, Object> table = new HashMap<String, Object>();
        table.put("frames", stats.frames());
        table.put("longestPassNanos", stats.longestPassNanos());
        table.put("lastPassNanos", stats.lastPassNanos());
        table.put("lastPassCalls", stats.lastPassCalls());
        table.put("queueHighWater", stats.queueHighWater());
        List<Object> ids = new ArrayList<Object>();
        for (Torvanel.IdStats each : stats.ids()) {
            Map<String, Object> id = new HashMap<String, Object>();
            id.put("id", each.id());
            id.put("kind", each.kind());
            id.put("count", each.count());
            id.put("failures", each.failures());
            id.put("totalNanos", each.totalNanos());
            id.put("maxNanos", each.maxNanos());
            id.put("bytesToJava", each.bytesToJava());
            id.put("bytesToLua", each.bytesToLua());
            ids.add(id);
        }
        table.put("ids", ids);
        return table;
    }

    /** The native block's items: the passes' five numbers, then eight an id. */
    private static final int NATIVE_PASS_ITEMS = 5;
    private static final int NATIVE_ID_ITEMS = 8;

    private static long number(Object item) {
        return ((Number) item).longValue();
    }

    private static void copy(String kind, HashMap<String, Counts> counts,
            List<Torvanel.IdStats> into) {
        for (java.util.Map.Entry<String, Counts> each : counts.entrySet()) {
            Counts c = each.getValue();
            into.add(new Torvanel.IdStats(each.getKey(), kind, c.count, c.failures,
                    c.totalNanos, c.maxNanos, c.bytesToJava, c.bytesToLua));
        }
    }

    private static final Comparator<Torvanel.IdStats> MOST_TIME_FIRST =
            new Comparator<Torvanel.IdStats>() {
                @Override
                public int compare(Torvanel.IdStats a, Torvanel.IdStats b) {
                    if (a.totalNanos() != b.totalNanos()) {
                        return a.totalNanos() > b.totalNanos() ? -1 : 1;
                    }
                    int byKind = a.kind().compareTo(b.kind());
                    return byKind != 0 ? byKind : a.id().compareTo(b.id());
                }
            };
}
