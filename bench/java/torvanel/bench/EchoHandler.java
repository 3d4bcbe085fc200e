package torvanel.bench;

import com.vantrixstudio.android.plugins.torvanel.Torvanel;
import java.nio.charset.StandardCharsets;

/**
 * The raw handler "echo", which answers every call with the same prepared three-value block, and
 * the Handler "pass", which answers with the values it was given, decoded and encoded again.
 */
public final class EchoHandler {
    /** true, 1.5 and "abc": what Lua sends to "echo" in the benchmarks. */
    public static final byte[] RESULT = "3#B1#N3*1.5#S3*abc#".getBytes(StandardCharsets.US_ASCII);

    private EchoHandler() {
    }

    public static void install() {
        Torvanel.setRawHandler("echo", params -> RESULT);
        Torvanel.setHandler("pass", params -> params);
    }
}
