package com.vantrixstudio.examples.torvanel;

import com.vantrixstudio.android.plugins.torvanel.Torvanel;
import java.io.BufferedOutputStream;
import java.io.FileDescriptor;
import java.io.FileOutputStream;
import java.io.PrintStream;
import java.io.UnsupportedEncodingException;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.HashMap;
import java.util.Iterator;
import java.util.List;
import java.util.Map;

/**
 * The Java half of examples/demo.lua: what an app installs before its game script runs
 * (vantrix-run calls {@link #setup()} when started with {@code --setup}).
 *
 * <pre>
 * player.profile (name)         the player's profile: two strings, two numbers, two booleans
 * debug.echo     (values...)    sends back what it received (shows how Lua's values arrive)
 * game.frameDone (frame)        the script calls it at the end of every frame; after frame 6
 *                               Java asks the script's game.mayLeave (requestLua)
 * clock.start    (ticks)        a thread calls Lua's "clock.tick" once per frame, ticks times
 * store.buy      (item, price)  answers at once; a thread then reports the purchase to Lua
 *                               over three frames ("store.status", "store.delivered")
 * player.inventory ()           the inventory as a table: a map holding a list and a map
 * store.purchase ({item, price}) a request, answered two frames later with a receipt
 *                               table, or failed when the item is sold out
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
        // Every crossing is counted from here on; the script prints the counts at its end.
        Torvanel.setStatsEnabled(true);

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
            answerPurchases(((Number) params[0]).intValue());
            if (((Number) params[0]).intValue() == 6) {
                askMayLeave(out);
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

        // Tables both ways with torvanel.call: a Map becomes a table, a List a sequence.
        Torvanel.setHandler("player.inventory", params -> {
            Map<String, Object> counts = new HashMap<>();
            counts.put("gems", 25);
            counts.put("keys", 2);
            Map<String, Object> inventory = new HashMap<>();
            inventory.put("items", Arrays.asList("sword", "shield", "potion"));
            inventory.put("counts", counts);
            return new Object[] {inventory};
        });

        // A request: the handler keeps the reply and answers it later, here when the script
        // reports the end of the frame after next (any thread may answer; answering from
        // game.frameDone keeps this transcript in one order).
        Torvanel.setRequestHandler("store.purchase", (params, reply) -> {
            @SuppressWarnings("unchecked")
            Map<Object, Object> wanted = (Map<Object, Object>) params[0];
            String item = (String) wanted.get("item");
            Object price = wanted.get("price");
            String order = "order-" + nextOrder++;
            int due = framesDone() + 2;
            PURCHASES.add(new Purchase(due, () -> {
                if (item.equals("dragon_egg")) {
                    reply.fail(item + " is sold out");
                    return;
                }
                Map<String, Object> receipt = new HashMap<>();
                receipt.put("order", order);
                receipt.put("item", item);
                receipt.put("paid", price);
                receipt.put("bonus", Arrays.asList("bonus_gem", 10));
                reply.send(receipt);
            }));
        });
    }

    /**
     * Java asks Lua a question and gets the answer of its callback, here from a reply the
     * script keeps and answers a few frames later. The answer runs on the Lua thread.
     */
    private static void askMayLeave(PrintStream out) {
        Torvanel.requestLua("game.mayLeave", new Torvanel.LuaAnswer() {
            @Override
            public void onAnswer(Object[] results) {
                boolean yes = (Boolean) results[0];
                say(out, "may the player leave? Lua says " + (yes ? "yes" : "no: " + results[1]));
            }

            @Override
            public void onFailure(String message) {
                say(out, "may the player leave? Lua failed: " + message);
            }
        }, "the main menu");
    }

    private static void say(PrintStream out, String text) {
        synchronized (out) {
            out.print("[java] " + text + "\n");
            out.flush();
        }
    }

    /** A kept reply and the frame after which it is answered. */
    private static final class Purchase {
        final int due;
        final Runnable answer;

        Purchase(int due, Runnable answer) {
            this.due = due;
            this.answer = answer;
        }
    }

    /** Purchases waiting for their frame; touched on the Lua thread only. */
    private static final List<Purchase> PURCHASES = new ArrayList<>();

    /** Answers the purchases due by the end of `frame`, in the order they were made. */
    private static void answerPurchases(int frame) {
        for (Iterator<Purchase> i = PURCHASES.iterator(); i.hasNext();) {
            Purchase purchase = i.next();
            if (purchase.due <= frame) {
                i.remove();
                purchase.answer.run();
            }
        }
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
