package com.vantrixstudio.vantrix;

import java.lang.reflect.Method;
import java.nio.charset.StandardCharsets;
import java.util.List;
import java.util.Locale;

/**
 * vantrix-run's --stats: turns the companion class's statistics on (Torvanel.setStatsEnabled,
 * reached by name, so that this jar needs the companion jar only at run time) and writes a
 * snapshot of them as a table of fixed-width columns:
 *
 * <pre>
 * torvanel statistics
 *   frames            9
 *   longest pass      412.3 us
 *   last pass         31.0 us
 *   last pass calls   1
 *   queue high-water  3
 *   id                       kind         count failures    total us     max us   to Java    to Lua
 *   game.frameDone           callJava        10        0       512.4      120.1       120         0
 * </pre>
 *
 * One row an id and kind, most time first, as Torvanel.Stats.ids() orders them; times in
 * microseconds with one decimal, bytes as the blocks' lengths. An id longer than its column is
 * written whole and pushes the rest of its row to the right.
 */
public final class StatsTable {
    private StatsTable() {
    }

    private static final String COMPANION = "com.vantrixstudio.android.plugins.torvanel.Torvanel";

    /** The row format of the ids, and of their heading. */
    private static final String ROW = "  %-24s %-10s %7s %8s %11s %10s %9s %9s\n";

    /** Turns the statistics on; called on the Lua thread before the plug-in is initialised. */
    public static void start() throws ReflectiveOperationException {
        Class.forName(COMPANION).getMethod("setStatsEnabled", boolean.class).invoke(null, true);
    }

    /** The statistics counted so far, as the table above in UTF-8. */
    public static byte[] format() throws ReflectiveOperationException {
        Object stats = Class.forName(COMPANION).getMethod("getStats").invoke(null);
        StringBuilder out = new StringBuilder("torvanel statistics\n");
        out.append(String.format(Locale.ROOT, "  %-17s %d\n", "frames", number(stats, "frames")));
        out.append(String.format(Locale.ROOT, "  %-17s %s us\n", "longest pass",
                micros(number(stats, "longestPassNanos"))));
        out.append(String.format(Locale.ROOT, "  %-17s %s us\n", "last pass",
                micros(number(stats, "lastPassNanos"))));
        out.append(String.format(Locale.ROOT, "  %-17s %d\n", "last pass calls",
                number(stats, "lastPassCalls")));
        out.append(String.format(Locale.ROOT, "  %-17s %d\n", "queue high-water",
                number(stats, "queueHighWater")));
        out.append(String.format(Locale.ROOT, ROW, "id", "kind", "count", "failures", "total us",
                "max us", "to Java", "to Lua"));
        for (Object id : (List<?>) get(stats, "ids")) {
            out.append(String.format(Locale.ROOT, ROW, get(id, "id"), get(id, "kind"),
                    number(id, "count"), number(id, "failures"),
                    micros(number(id, "totalNanos")), micros(number(id, "maxNanos")),
                    number(id, "bytesToJava"), number(id, "bytesToLua")));
        }
        return out.toString().getBytes(StandardCharsets.UTF_8);
    }

    /** Nanoseconds as microseconds with one decimal. */
    private static String micros(long nanos) {
        return (nanos / 1000) + "." + (nanos % 1000) / 100;
    }

    private static Object get(Object target, String accessor) throws ReflectiveOperationException {
        Method method = target.getClass().getMethod(accessor);
        return method.invoke(target);
    }

    private static long number(Object target, String accessor)
            throws ReflectiveOperationException {
        return ((Number) get(target, accessor)).longValue();
    }
}
