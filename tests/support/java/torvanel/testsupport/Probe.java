package torvanel.testsupport;

/** Java side of the native test harness. */
public final class Probe {
    /** Number of touch() calls. */
    public static int touches;

    /** A static object field, read through JNI. */
    public static String label = "probe";

    private Probe() {}

    /** Loads a native library on behalf of the application class loader. */
    public static void load(String path) {
        System.load(path);
    }

    public static void touch() {
        touches++;
    }

    /** touch(), telling that it ran. */
    public static boolean touchAndTell() {
        touches++;
        return true;
    }

    public static String echo(String text) {
        return text;
    }

    /** A native that the fault layer's tests register and unregister; never called. */
    static native int registered();
}
