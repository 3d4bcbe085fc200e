package com.vantrixstudio.examples.torvanel;

import com.vantrixstudio.android.plugins.torvanel.Torvanel;
import java.io.BufferedOutputStream;
import java.io.FileDescriptor;
import java.io.FileOutputStream;
import java.io.PrintStream;
import java.io.UnsupportedEncodingException;

/**
 * The Java half of examples/demo.lua: what an app installs before its game script runs
 * (vantrix-run calls {@link #setup()} when started with {@code --setup}).
 *
 * <pre>
 * player.profile (name)         the player's profile: two strings, two numbers, two booleans
 * debug.echo     (values...)    sends back what it received (shows how Lua's values arrive)
 * game.frameDone (frame)        the script calls it at the end of every frame
 * clock.start    (ticks)        a thread calls Lua's "clock.tick" once per frame, ticks times
 * store.buy      (item, price)  answers at once; a thread then reports the purchase to Lua
 *                               over three frames ("store.status", "store.delivered")
 * </pre>
 *
 * <p>Handlers run on the Lua thread while it holds the lock of the Torvanel class, so they only
 * start threads and never wait for them: a thread calling {@link Torvanel#callLua} waits for
 * that lock. The threads time their calls in frames, not milliseconds: they wait for
 * "game.frameDone", so each call reaches Lua on the frame after the one they waited for.
 */
public final class DemoSetup {
    private DemoSetup() {
    }

    /** Guards {@link #framesDone}; never held while calling into Torvanel. */
    private static final Object FRAMES = new Object();
    private static int framesDone;

    /** Order numbers; handlers all run on the Lua thread, so no lock is needed. */
    private static int nextOrder = 1001;

    public static void setup() {
        // Everything torvanel.print sends lands here; mark it so the transcript shows who spoke.
        PrintStream out = utf8StandardOutput();
        Torvanel.setPrintSink(text -> {
            synchronized (out) {
                out.print("[java] " + text + "\n");
                out.flush(); // one line per write, in order with Lua's own print
            }
        });

        // Full-precision numbers from Java stay full-precision in Lua.
        Torvanel.setHandler("player.profile", params -> new Object[] {
            params[0], "Zoë the Brave", 42, 1234567.891, true, false});

        Torvanel.setHandler("debug.echo", params -> params);

        Torvanel.setHandler("game.frameDone", params -> {
            synchronized (FRAMES) {
                framesDone = ((Number) params[0]).intValue();
                FRAMES.notifyAll(); // wakes the threads below; waiting for nobody
            }
            return null; // nothing back to Lua
        });

        Torvanel.setHandler("clock.start", params -> {
            int ticks = ((Number) params[0]).intValue();
            int start = framesDone();
            startThread("demo-clock", () -> {
                for (int i = 1; i <= ticks; i++) {
                    awaitFrameDone(start + i);
                    Torvanel.callLua("clock.tick", i, ticks);
                }
            });
            return null;
        });

        Torvanel.setHandler("store.buy", params -> {
            String item = (String) params[0];
            double price = (Double) params[1];
            String order = "order-" + nextOrder++;
            int start = framesDone();
            startThread("demo-store", () -> {
                awaitFrameDone(start + 1);
                Torvanel.callLua("store.status", order, "payment of " + price + " accepted");
                awaitFrameDone(start + 2);
                Torvanel.callLua("store.status", order, "receipt verified");
                awaitFrameDone(start + 3);
                // Three calls in a row: Lua gets them in one frame, in this order.
                Torvanel.callLua("store.delivered", order, item, 1);
                Torvanel.callLua("store.delivered", order, "bonus_gem", 10);
                Torvanel.callLua("store.status", order, "complete");
            });
            return new Object[] {true, order}; // the answer Lua gets right away
        });
    }

    private static int framesDone() {
        synchronized (FRAMES) {
            return framesDone;
        }
    }

    /** Waits until the script has reported the end of {@code frame}. */
    private static void awaitFrameDone(int frame) throws InterruptedException {
        synchronized (FRAMES) {
            while (framesDone < frame) {
                FRAMES.wait();
            }
        }
    }

    private interface Job {
        void run() throws InterruptedException;
    }

    /** A daemon thread, so that a game that ends early does not keep the app alive. */
    private static void startThread(String name, Job job) {
        Thread thread = new Thread(() -> {
            try {
                job.run();
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
            }
        }, name);
        thread.setDaemon(true);
        thread.start();
    }

    /** Standard output as UTF-8, whatever the platform's default charset is. */
    private static PrintStream utf8StandardOutput() {
        try {
            return new PrintStream(new BufferedOutputStream(
                    new FileOutputStream(FileDescriptor.out)), false, "UTF-8");
        } catch (UnsupportedEncodingException e) {
            throw new IllegalStateException(e);
        }
    }
}
