package android.util;

import java.util.ArrayList;
import java.util.List;

/**
 * Stand-in for the platform's android.util.Log on a desktop JVM: records every call instead of
 * writing to logcat. Only the methods the plug-in's Java side uses.
 */
public final class Log {
    private Log() {
    }

    /** One call: its priority letter ("I", "W"), tag, message and throwable (or null). */
    public static final class Entry {
        public final String priority;
        public final String tag;
        public final String message;
        public final Throwable error;

        Entry(String priority, String tag, String message, Throwable error) {
            this.priority = priority;
            this.tag = tag;
            this.message = message;
            this.error = error;
        }
    }

    private static final List<Entry> ENTRIES = new ArrayList<>();

    public static int i(String tag, String msg) {
        return record("I", tag, msg, null);
    }

    public static int w(String tag, String msg, Throwable tr) {
        return record("W", tag, msg, tr);
    }

    /** The calls recorded since the last take, oldest first. */
    public static synchronized List<Entry> take() {
        List<Entry> taken = new ArrayList<>(ENTRIES);
        ENTRIES.clear();
        return taken;
    }

    private static synchronized int record(String priority, String tag, String msg, Throwable tr) {
        ENTRIES.add(new Entry(priority, tag, msg, tr));
        return msg.length();
    }
}
