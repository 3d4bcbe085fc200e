package com.vantrixstudio.android.plugins.torvanel;

import java.io.BufferedOutputStream;
import java.io.FileDescriptor;
import java.io.FileOutputStream;
import java.io.PrintStream;
import java.io.UnsupportedEncodingException;
import java.util.Objects;
import java.util.concurrent.ConcurrentHashMap;
import java.util.function.Consumer;

/**
 * The Java side of the Torvanel plug-in: the class whose static methods the plug-in's Lua
 * module calls, and through which Java code calls Lua callbacks.
 *
 * <p>This class does not load the native library; the application loads
 * {@code libtorvanel.so} before any script runs.
 *
 * <ul>
 * <li>Lua's {@code torvanel.callJava(id, ...)} arrives in {@link #luaCalling}, which hands the
 * parameters to the handler registered under the id ({@link #setHandler},
 * {@link #setRawHandler}) and sends its results back.</li>
 * <li>Lua's {@code torvanel.print(text)} arrives in {@link #print}, which hands the text to the
 * print sink ({@link #setPrintSink}).</li>
 * <li>{@link #callLua} and {@link #nativeCallLua} queue a call of the Lua callback registered
 * under an id; it is delivered on the engine's Lua thread on a later frame.</li>
 * </ul>
 *
 * <p><b>Threading.</b> The monitor of this class object is the native side's only lock. The
 * Lua thread holds it for the whole time {@link #luaCalling} and {@link #print} run (so while
 * every handler and the print sink run), and {@code nativeCallLua} takes it on the calling
 * thread to queue its call. Code that runs inside a handler or the print sink may call
 * {@code callLua}/{@code nativeCallLua} itself (the monitor is re-entrant), but must never
 * wait for another thread that calls {@code callLua} or {@code nativeCallLua}: that thread
 * waits for the monitor, which the Lua thread only gives back when the waiting code returns.
 * For the same reason, Java code must not synchronize on {@code Torvanel.class} while it waits
 * for the Lua thread.
 */
public final class Torvanel {
    private Torvanel() {
    }

    /** Handles calls of one id with decoded values. */
    public interface Handler {
        /**
         * @param params the parameters as {@link ParameterBlock#decode} gives them: Boolean,
         *               Double and String (a Lua nil arrives as the empty string)
         * @return the results, each of a type {@link ParameterBlock#encode} accepts; null or an
         *         empty array for none
         * @throws Exception any failure; Lua's {@code callJava} then raises its error
         */
        Object[] call(Object[] params) throws Exception;
    }

    /** Handles calls of one id with the parameter blocks themselves. */
    public interface RawHandler {
        /**
         * @param params the exact bytes of the parameter block that Lua sent
         * @return the result block, handed to Lua as it is; null (or an empty array) makes
         *         Lua's {@code callJava} raise its error
         * @throws Exception any failure; Lua's {@code callJava} then raises its error
         */
        byte[] call(byte[] params) throws Exception;
    }

    private static final ConcurrentHashMap<String, RawHandler> HANDLERS = new ConcurrentHashMap<>();

    private static volatile Consumer<String> printSink;

    /**
     * Registers the handler of an id, replacing any handler (of either kind) registered under
     * it; a null handler removes it. May be called from any thread.
     */
    public static void setHandler(String id, Handler handler) {
        Objects.requireNonNull(id, "id");
        if (handler == null) {
            HANDLERS.remove(id);
        } else {
            HANDLERS.put(id, new DecodingHandler(handler));
        }
    }

    /**
     * Registers the raw handler of an id, replacing any handler (of either kind) registered
     * under it; a null handler removes it. May be called from any thread.
     */
    public static void setRawHandler(String id, RawHandler handler) {
        Objects.requireNonNull(id, "id");
        if (handler == null) {
            HANDLERS.remove(id);
        } else {
            HANDLERS.put(id, handler);
        }
    }

    /** Removes the handler of an id, if there is one. May be called from any thread. */
    public static void removeHandler(String id) {
        Objects.requireNonNull(id, "id");
        HANDLERS.remove(id);
    }

    /**
     * Sets where {@link #print} sends the texts of Lua's {@code torvanel.print}; null restores
     * the default, which writes each text as one line, UTF-8 encoded, to standard output. The
     * sink runs on the Lua thread while it holds this class's monitor (see the class
     * description); what it throws makes the script's {@code torvanel.print} call fail with a
     * Lua error.
     */
    public static void setPrintSink(Consumer<String> sink) {
        printSink = sink;
    }

    /**
     * Queues a call of the Lua callback registered under {@code id}, with the given values as
     * its arguments (see {@link ParameterBlock#encode} for the accepted types). May be called
     * from any thread; it waits while the Lua thread holds this class's monitor (see the class
     * description), and never waits for Lua to run the callback.
     *
     * @throws IllegalArgumentException if a value has an unsupported type; nothing is queued
     * @throws RuntimeException         if the native side cannot queue the call
     */
    public static void callLua(String id, Object... params) {
        nativeCallLua(id, ParameterBlock.encode(params));
    }

    /**
     * Queues a call of the Lua callback registered under {@code id}; {@code params} is a
     * parameter block of at least one byte, copied before this method returns. May be called
     * from any thread, under the rule of the class description.
     *
     * @throws RuntimeException if the call cannot be queued (for example a null or empty
     *                          block)
     */
    public static native void nativeCallLua(String id, byte[] params);

    /**
     * Entry of Lua's {@code torvanel.callJava}: runs the handler registered under the id.
     * Called by the native side on the Lua thread, holding this class's monitor.
     *
     * @return the result block; null when no handler is registered under the id, when the
     *         handler fails, or when its results cannot be encoded (Lua's {@code callJava}
     *         then raises its error). Nothing is logged.
     */
    static byte[] luaCalling(String id, byte[] params) {
        RawHandler handler = id == null ? null : HANDLERS.get(id);
        if (handler == null) {
            return null;
        }
        try {
            return handler.call(params);
        } catch (VirtualMachineError fatal) {
            // Out of memory, stack overflow and internal VM errors say that the VM itself is in
            // trouble; they are not a handler's answer, so they are passed on instead of being
            // turned into an ordinary script error. Every other Throwable (checked and
            // unchecked exceptions, assertion and linkage errors of the handler's code) is the
            // handler's failure and yields null.
            throw fatal;
        } catch (Throwable failure) {
            return null;
        }
    }

    /**
     * Entry of Lua's {@code torvanel.print}: hands the text to the print sink. Called by the
     * native side on the Lua thread, holding this class's monitor. What the sink throws goes
     * back to the native side, which clears it and raises a Lua error in the script.
     */
    static void print(String text) {
        Consumer<String> sink = printSink;
        if (sink != null) {
            sink.accept(text);
        } else {
            StandardOutput.println(text);
        }
    }

    /** Adapts a {@link Handler} to the raw form: decode, call, encode. */
    private static final class DecodingHandler implements RawHandler {
        private final Handler handler;

        DecodingHandler(Handler handler) {
            this.handler = handler;
        }

        @Override
        public byte[] call(byte[] params) throws Exception {
            return ParameterBlock.encode(handler.call(ParameterBlock.decode(params)));
        }
    }

    /**
     * The default print sink: standard output, UTF-8, one flush per line so that a line goes
     * out in one write and interleaves cleanly with native output.
     */
    private static final class StandardOutput {
        private static final PrintStream OUT = open();

        private static PrintStream open() {
            // The charset-name constructor: the Charset one is missing from older Android
            // runtimes.
            try {
                return new PrintStream(
                        new BufferedOutputStream(new FileOutputStream(FileDescriptor.out), 8192),
                        false, "UTF-8");
            } catch (UnsupportedEncodingException e) {
                throw new IllegalStateException("UTF-8 is not supported", e);
            }
        }

        static void println(String text) {
            synchronized (OUT) {
                OUT.print(text);
                OUT.print('\n');
                OUT.flush();
            }
        }
    }
}
