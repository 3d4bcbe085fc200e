package torvanel.bench;

import com.vantrixstudio.android.plugins.torvanel.Torvanel;
import java.util.concurrent.CountDownLatch;

/**
 * Java threads that queue calls in a tight loop, through the plug-in's nativeCallLua or through
 * one of the two floors, and the wall time they take.
 */
public final class QueueDriver {
    public static final int PLUGIN = 0;
    public static final int NATIVE_FLOOR = 1;
    public static final int JAVA_FLOOR = 2;

    private QueueDriver() {
    }

    /** Queues {@code calls} calls through the plug-in on the calling thread. */
    public static void queue(String id, byte[] params, int calls) {
        for (int i = 0; i < calls; ++i) {
            Torvanel.nativeCallLua(id, params);
        }
    }

    /** Makes {@code calls} calls of {@code Torvanel.callLua(id, true, 1.5, "abc")}. */
    public static void callLua(String id, int calls) {
        for (int i = 0; i < calls; ++i) {
            Torvanel.callLua(id, true, 1.5, "abc");
        }
    }

    /**
     * Starts {@code threads} threads that each make {@code calls} calls of the given kind, all
     * released at once, and returns the wall time in nanoseconds from the first thread's start
     * to the last thread's end. Thread start-up is not included. A failure of any call is
     * thrown again here after every thread has ended.
     */
    public static long run(int kind, int threads, int calls, String id, byte[] params)
            throws InterruptedException {
        final long[] starts = new long[threads];
        final long[] ends = new long[threads];
        final RuntimeException[] failures = new RuntimeException[threads];
        final CountDownLatch ready = new CountDownLatch(threads);
        final CountDownLatch go = new CountDownLatch(1);
        Thread[] workers = new Thread[threads];
        for (int t = 0; t < threads; ++t) {
            final int index = t;
            workers[t] = new Thread(() -> {
                ready.countDown();
                try {
                    go.await();
                } catch (InterruptedException e) {
                    Thread.currentThread().interrupt();
                    return;
                }
                starts[index] = System.nanoTime();
                try {
                    loop(kind, calls, id, params);
                } catch (RuntimeException e) {
                    failures[index] = e;
                }
                ends[index] = System.nanoTime();
            }, "queue-driver-" + t);
            workers[t].start();
        }
        ready.await();
        go.countDown();
        for (Thread worker : workers) {
            worker.join();
        }
        for (RuntimeException failure : failures) {
            if (failure != null) {
                throw failure;
            }
        }
        long first = Long.MAX_VALUE;
        long last = Long.MIN_VALUE;
        for (int t = 0; t < threads; ++t) {
            first = Math.min(first, starts[t]);
            last = Math.max(last, ends[t]);
        }
        return last - first;
    }

    private static void loop(int kind, int calls, String id, byte[] params) {
        switch (kind) {
            case PLUGIN:
                queue(id, params, calls);
                break;
            case NATIVE_FLOOR:
                nativeFloor(id, params, calls);
                break;
            case JAVA_FLOOR:
                javaFloor(id, params, calls);
                break;
            default:
                throw new IllegalArgumentException("unknown kind " + kind);
        }
    }

    private static void nativeFloor(String id, byte[] params, int calls) {
        for (int i = 0; i < calls; ++i) {
            NativeFloor.append(id, params);
        }
    }

    private static void javaFloor(String id, byte[] params, int calls) {
        for (int i = 0; i < calls; ++i) {
            JavaFloor.append(id, params);
        }
    }
}
