package torvanel.soak;

import com.vantrixstudio.android.plugins.torvanel.Torvanel;
import java.util.concurrent.ConcurrentLinkedQueue;
import java.util.concurrent.Semaphore;
import java.util.concurrent.TimeUnit;

/**
 * Java threads for the soak test. {@link #start} starts threads that queue calls through
 * {@code Torvanel.callLua("soak", t, s)}, thread t with s = 0, 1, 2, ... in order, each call
 * only once the test has granted it with {@link #grant}, so that the calls spread over the
 * whole run. Called by the test on the engine's thread, never from inside callJava: nothing
 * here waits while holding the Torvanel monitor.
 */
public final class SoakDriver {
    private SoakDriver() {
    }

    private static Semaphore[] credits = new Semaphore[0];
    private static Thread[] threads = new Thread[0];
    private static final ConcurrentLinkedQueue<String> errors = new ConcurrentLinkedQueue<>();

    /** Starts {@code count} threads that queue {@code calls} calls each, as granted. */
    public static synchronized void start(int count, int calls) {
        errors.clear();
        credits = new Semaphore[count];
        threads = new Thread[count];
        for (int t = 0; t < count; t++) {
            final int index = t;
            final Semaphore granted = new Semaphore(0);
            credits[t] = granted;
            threads[t] = new Thread(() -> {
                try {
                    for (int s = 0; s < calls; s++) {
                        granted.acquire();
                        Torvanel.callLua("soak", index, s);
                    }
                } catch (Throwable e) {
                    errors.add("thread " + index + ": " + e);
                }
            }, "torvanel-soak-" + t);
            threads[t].setDaemon(true);
            threads[t].start();
        }
    }

    /** Lets every thread queue {@code calls} more calls. */
    public static synchronized void grant(int calls) {
        for (Semaphore granted : credits) {
            granted.release(calls);
        }
    }

    /** Waits up to {@code seconds} for the threads; true when all finished. */
    public static synchronized boolean join(long seconds) throws InterruptedException {
        long deadline = System.nanoTime() + TimeUnit.SECONDS.toNanos(seconds);
        for (Thread thread : threads) {
            long left = TimeUnit.NANOSECONDS.toMillis(deadline - System.nanoTime());
            if (left > 0) {
                thread.join(left);
            }
            if (thread.isAlive()) {
                return false;
            }
        }
        return true;
    }

    /** What the threads threw, one line each, or "". */
    public static String errors() {
        return String.join("\n", errors);
    }
}
