package torvanel.bench;

import com.vantrixstudio.android.plugins.torvanel.ParameterBlock;

/**
 * Times the Java codec by hand, outside the Google Benchmark runs: encode and decode of the
 * parameters (true, 1.5, "abc") and of their block, as a decoding handler does once per call.
 *
 * <p>Build and run against a built jar:
 * <pre>
 * javac --release 8 -cp build/lib/torvanel.jar -d /tmp/codec bench/java/torvanel/bench/CodecTiming.java
 * java -cp build/lib/torvanel.jar:/tmp/codec torvanel.bench.CodecTiming
 * </pre>
 * Prints, for each of several rounds, nanoseconds per operation; the first rounds warm up.
 */
public final class CodecTiming {
    private static final int CALLS = 2_000_000;
    private static final int ROUNDS = 9;

    private CodecTiming() {
    }

    /** Keeps the results alive so that the work is not optimised away. */
    private static long sink;

    public static void main(String[] args) {
        final byte[] block = ParameterBlock.encode(true, 1.5, "abc");
        final Object[] values = {true, 1.5, "abc"};
        for (int round = 0; round < ROUNDS; round++) {
            long t0 = System.nanoTime();
            for (int i = 0; i < CALLS; i++) {
                sink += ParameterBlock.decode(block).length;
            }
            long t1 = System.nanoTime();
            for (int i = 0; i < CALLS; i++) {
                sink += ParameterBlock.encode(values).length;
            }
            long t2 = System.nanoTime();
            for (int i = 0; i < CALLS; i++) {
                sink += ParameterBlock.encode(ParameterBlock.decode(block)).length;
            }
            long t3 = System.nanoTime();
            System.out.printf("round %d: decode %.1f ns, encode %.1f ns, decode+encode %.1f ns%n",
                    round, (t1 - t0) / (double) CALLS, (t2 - t1) / (double) CALLS,
                    (t3 - t2) / (double) CALLS);
        }
        if (sink == 42) {
            System.out.println();
        }
    }
}
