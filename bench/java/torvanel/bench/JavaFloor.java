package torvanel.bench;

import com.vantrixstudio.android.plugins.torvanel.Torvanel;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;

/**
 * The pure Java floor of queuing a call: under the same lock as the native side (the monitor of
 * the companion class), appends a copy of the id's bytes and a copy of the block to two lists.
 */
public final class JavaFloor {
    private static final ArrayList<byte[]> IDS = new ArrayList<>();
    private static final ArrayList<byte[]> BLOCKS = new ArrayList<>();

    private JavaFloor() {
    }

    public static void append(String id, byte[] params) {
        synchronized (Torvanel.class) {
            IDS.add(id.getBytes(StandardCharsets.UTF_8));
            BLOCKS.add(params.clone());
        }
    }

    /** Empties both lists; they keep their capacity, as the native sequences do. */
    public static void clear() {
        synchronized (Torvanel.class) {
            IDS.clear();
            BLOCKS.clear();
        }
    }
}
