package torvanel.bench;

import com.vantrixstudio.android.plugins.torvanel.Torvanel;
import java.nio.charset.StandardCharsets;

/** The raw handler "echo": answers every call with the same prepared three-value block. */
public final class EchoHandler {
    /** true, 1.5 and "abc": what Lua sends to "echo" in the benchmarks. */
    public static final byte[] RESULT = "3#B1#N3*1.5#S3*abc#".getBytes(StandardCharsets.US_ASCII);

    private EchoHandler() {
    }

    public static void install() {
        Torvanel.setRawHandler("echo", params -> RESULT);
    }
}
