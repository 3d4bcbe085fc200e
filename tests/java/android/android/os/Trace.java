package android.os;

import java.util.ArrayList;
import java.util.List;

/**
 * Stand-in for the platform's android.os.Trace (API 18) on a desktop JVM: records every section
 * begun ("B name") and ended ("E") instead of writing to the system trace, and refuses a name
 * longer than the platform's limit, as the platform does.
 */
public final class Trace {
    private Trace() {
    }

    private static final List<String> EVENTS = new ArrayList<>();

    public static synchronized void beginSection(String sectionName) {
        if (sectionName.length() > 127) {
            throw new IllegalArgumentException("sectionName is too long");
        }
        EVENTS.add("B " + sectionName);
    }

    public static synchronized void endSection() {
        EVENTS.add("E");
    }

    /** The events recorded since the last take, oldest first. */
    public static synchronized List<String> take() {
        List<String> taken = new ArrayList<>(EVENTS);
        EVENTS.clear();
        return taken;
    }
}
