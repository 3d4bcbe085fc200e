package torvanel.bench;

/**
 * The native floor of queuing a call: the benchmark program registers {@link #append} with
 * RegisterNatives. It makes the JNI calls that queuing needs and appends copies of the id and of
 * the block to two native sequences, and nothing else.
 */
public final class NativeFloor {
    private NativeFloor() {
    }

    public static native void append(String id, byte[] params);
}
