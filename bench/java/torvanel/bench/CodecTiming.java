package torvanel.bench;

import com.vantrixstudio.android.plugins.torvanel.ParameterBlock;

/**
 * Times the Java codec by hand, outside the Google Benchmark runs: encode and decode of the
 * parameters (true, 1.5, "abc") and of their block, and the whole call of the Handler "pass"
 * through luaCalling against that of the raw handler "echo" (the calls of the callJava
 * benchmark, made from a Java loop: {@link EchoHandler#loop}), with the bytes each allocates;
 * and then of three values of one kind at a time, to show what each kind costs.
 *
 * <p>Build and run against a built jar:
 * <pre>
 * javac --release 8 -cp build/lib/torvanel.jar -d /tmp/codec \
 *     bench/java/torvanel/bench/CodecTiming.java bench/java/torvanel/bench/EchoHandler.java
 * java -cp build/lib/torvanel.jar:/tmp/codec torvanel.bench.CodecTiming
 * </pre>
 * Prints, for each of several rounds, nanoseconds per operation; the first rounds warm up.
 * Then, for each kind, the best of several rounds: a figure of the same run is what to compare
 * it with, as the machine's speed may change between runs. A call inside a native upcall
 * costs more than in this loop (torvanel_bench_call_java's BM_JavaLoop and probes say how
 * much).
 */
public final class CodecTiming {
    private static final int CALLS = 2_000_000;
    private static final int ROUNDS = 9;
    private static final int KIND_CALLS = 500_000;
    private static final int KIND_ROUNDS = 15;

    private CodecTiming() {
    }

    /** Keeps the results alive so that the work is not optimised away. */
    private static long sink;

    public static void main(String[] args) throws Throwable {
        final byte[] block = ParameterBlock.encode(true, 1.5, "abc");
        final Object[] values = {true, 1.5, "abc"};
        EchoHandler.install();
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
            long a0 = allocatedBytes();
            long t4 = System.nanoTime();
            sink += EchoHandler.loop("echo", block, CALLS);
            long a1 = allocatedBytes();
            long t5 = System.nanoTime();
            sink += EchoHandler.loop("pass", block, CALLS);
            long a2 = allocatedBytes();
            long t6 = System.nanoTime();
            System.out.printf("    luaCalling: raw %.1f ns, Handler %.1f ns, Handler less raw"
                    + " %.1f ns and %.0f bytes%n", (t5 - t4) / (double) CALLS,
                    (t6 - t5) / (double) CALLS,
                    ((t6 - t5) - (t5 - t4)) / (double) CALLS,
                    a0 < 0 ? Double.NaN : ((a2 - a1) - (a1 - a0)) / (double) CALLS);
        }
        timeKinds();
        if (sink == 42) {
            System.out.println();
        }
    }

    /** The bytes this thread has allocated so far, where the VM counts them; else -1. */
    private static long allocatedBytes() {
        java.lang.management.ThreadMXBean threads =
                java.lang.management.ManagementFactory.getThreadMXBean();
        if (threads instanceof com.sun.management.ThreadMXBean) {
            return ((com.sun.management.ThreadMXBean) threads)
                    .getThreadAllocatedBytes(Thread.currentThread().getId());
        }
        return -1;
    }

    /** Three values of one kind per block, each kind's encode and decode timed in turn. */
    private static void timeKinds() {
        String[] names = {"none", "booleans", "integers", "decimals", "general numbers",
            "ASCII strings", "other strings"};
        Object[][] kinds = {
            {},
            {true, false, true},
            {42.0, -7.0, 1735000000.0},
            {1.5, -0.25, 3.125},
            {1.0 / 3, 1e300, Math.PI},
            {"abc", "hello", "a somewhat longer string"},
            {"\u00e9t\u00e9", "\u65e5\u672c", "caf\u00e9"},
        };
        byte[][] blocks = new byte[kinds.length][];
        for (int k = 0; k < kinds.length; k++) {
            blocks[k] = ParameterBlock.encode(kinds[k]);
        }
        double[] encode = new double[kinds.length];
        double[] decode = new double[kinds.length];
        java.util.Arrays.fill(encode, Double.MAX_VALUE);
        java.util.Arrays.fill(decode, Double.MAX_VALUE);
        for (int round = 0; round < KIND_ROUNDS; round++) {
            for (int k = 0; k < kinds.length; k++) {
                Object[] kind = kinds[k];
                byte[] kindBlock = blocks[k];
                long t0 = System.nanoTime();
                for (int i = 0; i < KIND_CALLS; i++) {
                    sink += ParameterBlock.encode(kind).length;
                }
                long t1 = System.nanoTime();
                for (int i = 0; i < KIND_CALLS; i++) {
                    sink += ParameterBlock.decode(kindBlock).length;
                }
                long t2 = System.nanoTime();
                encode[k] = Math.min(encode[k], (t1 - t0) / (double) KIND_CALLS);
                decode[k] = Math.min(decode[k], (t2 - t1) / (double) KIND_CALLS);
            }
        }
        for (int k = 0; k < kinds.length; k++) {
            System.out.printf("three %s: encode %.1f ns, decode %.1f ns (best of %d rounds)%n",
                    names[k], encode[k], decode[k], KIND_ROUNDS);
        }
    }
}
