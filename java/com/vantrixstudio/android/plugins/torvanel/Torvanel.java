package com.vantrixstudio.android.plugins.torvanel;

import java.util.Collections;
import java.util.List;
import java.util.concurrent.ConcurrentHashMap;
import java.util.concurrent.TimeoutException;

/**
 * The Java side of the Torvanel plug-in: the class whose static methods the plug-in's Lua
 * module calls, and through which Java code calls Lua callbacks.
 *
 * <p>This class does not load the native library; the application loads
 * {@code libtorvanel.so} before any script runs. It needs Android API level 19 or later (Java
 * 8 class files, platform classes of API 19 only).
 *
 * <ul>
 * <li>Lua's {@code torvanel.callJava(id, ...)} arrives in {@link #luaCalling}, which hands the
 * parameters to the handler registered under the id ({@link #setHandler},
 * {@link #setRawHandler}, {@link #setTypedHandler}) and sends its results back. When that
 * fails (no handler for the id, a handler that throws, results that cannot be encoded), the
 * script gets its error and the error listener ({@link #setErrorListener}) gets the id and the
 * cause. {@code callJava} carries plain values only (booleans, numbers, strings): Lua tables
 * travel through {@code torvanel.call}, requests and {@link #callLua}.</li>
 * <li>Lua's {@code torvanel.call(id, ...)} arrives in {@link #luaCall}: the same handlers, with
 * tables among the parameters and results (see {@link ParameterBlock} for the mapping).</li>
 * <li>Lua's {@code torvanel.request(id, ..., callback)} arrives in {@link #luaRequest}, which
 * hands the parameters and a {@link Reply} to the request handler registered under the id
 * ({@link #setRequestHandler}); the answer reaches the script's callback on a later frame.</li>
 * <li>Lua's {@code torvanel.print(text)} arrives in {@link #print}, which hands the text to the
 * print sink ({@link #setPrintSink}); by default logcat on a device, standard output
 * elsewhere.</li>
 * <li>{@link #callLua} and {@link #nativeCallLua} queue a call of the Lua callback registered
 * under an id; it is delivered on the engine's Lua thread on a later frame. The queue is
 * unbounded unless {@link #setQueueLimit} bounds it.</li>
 * </ul>
 *
 * <p><b>One registry.</b> {@link #setHandler}, {@link #setRawHandler},
 * {@link #setTypedHandler} and {@link #setRequestHandler} each replace whatever is registered
 * under the id, of any kind, and {@link #removeHandler} removes it. {@code callJava} and
 * {@code call} on an id that has a request handler take the path of an id with no handler;
 * {@code request} on an id that has a {@link Handler}, a {@link RawHandler} or a
 * {@link TypedHandler} runs it at once and answers with its results, or fails with its
 * failure.
 *
 * <p><b>Threading.</b> The monitor of this class object is the native side's only lock. The
 * Lua thread holds it for the whole time {@link #luaCalling}, {@link #luaCall},
 * {@link #luaRequest} and {@link #print} run (so while every handler, request handler, the
 * error listener and the print sink run), and {@code nativeCallLua}, {@link #callLua} and
 * {@link Reply#send}/{@link Reply#fail} take it on the calling thread to queue their call or
 * reply. So from any other thread, the UI thread included, they wait while the Lua thread runs
 * a pass of queued calls or any of the entries above. Code that runs inside a handler, the
 * error listener or the print sink may call them itself (the monitor is re-entrant), but must
 * never wait for another thread that calls them: that thread waits for the monitor, which the
 * Lua thread only gives back when the waiting code returns. For the same reason, Java code
 * must not synchronize on {@code Torvanel.class} while it waits for the Lua thread.
 *
 * <p><b>Java's varargs.</b> {@link #callLua} and {@link Reply#send} take their values as
 * varargs: a lone {@code Object[]} argument (a {@code String[]} too) is spread into one value
 * per element. To send one array as one Lua list, write {@code callLua(id, (Object) array)}.
 *
 * <p><b>Shutdown.</b> When the plug-in shuts down, it drops the calls and replies still queued
 * and closes the open requests (their replies then return false and do nothing). If it
 * dropped or closed anything, the error listener hears it once, as
 * {@code onError(null, report)} with a {@link ShutdownReport} saying how many.
 *
 * <p><b>Shrinking.</b> The native side finds this class by its name and calls
 * {@code luaCalling}, {@code luaCall}, {@code takeCallFailure}, {@code luaRequest},
 * {@code shutdownReport}, {@code luaAnswered}, {@code luaAsksClosed}, {@code luaStats},
 * {@code traceBegin}, {@code traceEnd}, {@code print} and {@code nativeCallLua} by name, binds
 * the natives {@code nativeReply}, {@code nativeIsOpen}, {@code nativeQueuedCallCount},
 * {@code nativeSetQueueLimit}, {@code nativeSetTracing}, {@code nativeRequestLua},
 * {@code nativeWithdrawLua}, {@code nativeOnLuaThread}, {@code nativeSetStatsEnabled},
 * {@code nativeResetStats} and {@code nativeStats} by name, and reads the fields
 * {@code queueLimit}, {@code statsEnabled}, {@code tracing} and {@code LIBRARY_VERSION}; the jar
 * carries the keep rules that R8 and ProGuard need for that
 * ({@code META-INF/proguard/torvanel.pro}).
 */
public final class Torvanel {
    private Torvanel() {
    }

    /** The tag of this class's logcat lines. */
    static final String LOG_TAG = "Torvanel";

    // -- Public API

    /**
     * Handles calls of one id with decoded values: Lua's {@code callJava} and {@code call}, and
     * {@code request}, which it answers at once with its results.
     */
    public interface Handler {
        /**
         * Called on the Lua thread inside the script's {@code callJava}, {@code call} or
         * {@code request}, holding this class's monitor (see the class description for what
         * it must not wait for).
         *
         * @param params the parameters as {@link ParameterBlock#decode} gives them: Boolean,
         *               Double and String (each string's bytes decoded as UTF-8, bytes that
         *               are not UTF-8 replaced by U+FFFD; a Lua nil arrives as the empty
         *               string), and under {@code call} and {@code request} Lua tables as
         *               {@code java.util.List} and {@code java.util.Map} ({@code callJava}
         *               refuses tables before Java sees them)
         * @return the results, each of a type {@link ParameterBlock#encode} accepts; null or an
         *         empty array returns nothing to Lua ({@code callJava} gives no values). Under
         *         {@code callJava} a {@code List}, an array other than {@code byte[]} or a
         *         {@code Map} among them is a failure, as any value it cannot encode:
         *         {@code callJava} carries no tables; {@code call} and {@code request} do
         * @throws Exception any failure; Lua's {@code callJava} or {@code call} then raises its
         *                   error, a request fails, and the error listener gets the exception
         */
        Object[] call(Object[] params) throws Exception;
    }

    /**
     * Handles calls of one id with the parameter blocks themselves: Lua's {@code callJava} and
     * {@code call}, and {@code request}, which it answers at once with its block.
     */
    public interface RawHandler {
        /**
         * Called on the Lua thread inside the script's {@code callJava}, {@code call} or
         * {@code request}, holding this class's monitor, as a {@link Handler}.
         *
         * @param params the exact bytes of the parameter block that Lua sent (strings as the
         *               script's bytes, unchanged; under {@code call} and {@code request} with
         *               the table items of {@link ParameterBlock})
         * @return the result block, handed to Lua as it is; null (or an empty array) makes
         *         Lua's {@code callJava} raise its error, without a call of the error listener,
         *         and is a failure of {@code call} or {@code request} ("the raw handler
         *         returned no block"), which the listener hears. {@code callJava} reads no
         *         table items: a block for it holds plain values only
         * @throws Exception any failure; Lua's {@code callJava} or {@code call} then raises its
         *                   error, a request fails, and the error listener gets the exception
         */
        byte[] call(byte[] params) throws Exception;
    }

    /**
     * Handles calls of one id reading the parameters in place and writing the results as they
     * come, allocating nothing per call but the result block: Lua's {@code callJava} and
     * {@code call}, and {@code request}, which it answers at once with its results. It fails
     * as a {@link Handler} does: what it throws, or results it leaves unfinished (an
     * {@link IllegalArgumentException} "the handler's results cannot be sent to Lua: ..."),
     * make Lua's {@code callJava} or {@code call} raise its error and a request fail, and the
     * error listener gets it.
     */
    public interface TypedHandler {
        /**
         * Called on the Lua thread holding this class's monitor, as a {@link Handler}.
         *
         * @param in  the parameters; under {@code callJava} they hold no tables
         * @param out the results, empty at first; none returns nothing to Lua. Under
         *            {@code callJava} they take no tables
         * @throws Exception any failure; Lua's {@code callJava} or {@code call} then raises its
         *                   error, a request fails, and the error listener gets the exception
         */
        void call(Torvanel.Args in, Torvanel.Results out) throws Exception;
    }

    /**
     * The parameters of a {@link TypedHandler}'s call, read in place from the parameter block,
     * or a table among them. Items are numbered from 0. The message of an item of the wrong
     * type names it from 1, as Lua's errors count arguments, and by what it is: the index 1 is
     * "argument 2", "sequence value 2", "key 2" or "value 2" (of pair 2); the message of an
     * index out of range gives the index itself.
     *
     * <p>An Args and every Args it gives are valid only during the call; they may be reused by
     * later calls. One kept past its call throws an {@link IllegalStateException} (or, once a
     * later call reuses it, reads that call's values). Nothing is allocated to read them but
     * the Strings and arrays that {@link #string} and {@link #bytes} return (and the text of a
     * number that is not an exact decimal). They are not thread-safe: every method is called on
     * the thread that runs the handler (the Lua thread), during its call.
     */
    public abstract static class Args {
        /** The {@link #type} of a boolean. */
        public static final int BOOLEAN = 1;
        /** The {@link #type} of a number. */
        public static final int NUMBER = 2;
        /** The {@link #type} of a string (a Lua nil arrives as the empty string). */
        public static final int STRING = 3;
        /** The {@link #type} of a table: only under {@code call} and {@code request}. */
        public static final int TABLE = 4;

        Args() {
        }

        /**
         * The number of items: the parameters, a table's sequence values (Lua's keys 1 to n),
         * or the pairs of its {@link #keys} or {@link #values}.
         *
         * @return the number of items, 0 or more
         * @throws IllegalStateException if called after the handler's call returned (as every
         *                               method of an Args)
         */
        public abstract int count();

        /**
         * The type of item i.
         *
         * @param i the item's index, from 0
         * @return {@link #BOOLEAN}, {@link #NUMBER}, {@link #STRING} or {@link #TABLE}
         * @throws IndexOutOfBoundsException if i is not from 0 to {@link #count()} - 1 (as
         *                                   every method that takes an index)
         */
        public abstract int type(int i);

        /**
         * The boolean item i.
         *
         * @param i the item's index, from 0
         * @return its value
         * @throws IndexOutOfBoundsException if i is out of range
         * @throws IllegalArgumentException if item i is of another type, saying so, for
         *                                  example {@code argument 2 is a string, not a
         *                                  boolean} (the same for each method below)
         */
        public abstract boolean bool(int i);

        /**
         * The number item i, read as {@link ParameterBlock#decode} reads it (a key -0 as 0).
         *
         * @param i the item's index, from 0
         * @return its value, exactly the double Lua had
         * @throws IndexOutOfBoundsException if i is out of range
         * @throws IllegalArgumentException  if item i is not a number
         */
        public abstract double number(int i);

        /**
         * The string item i, decoded as {@link ParameterBlock#decode} decodes it: its bytes as
         * UTF-8, bytes that are not UTF-8 replaced by U+FFFD.
         *
         * @param i the item's index, from 0
         * @return a new String; the empty string for a Lua nil
         * @throws IndexOutOfBoundsException if i is out of range
         * @throws IllegalArgumentException  if item i is not a string
         */
        public abstract String string(int i);

        /**
         * A copy of exactly the bytes of the string item i.
         *
         * @param i the item's index, from 0
         * @return a new array of the string's bytes, any byte value included
         * @throws IndexOutOfBoundsException if i is out of range
         * @throws IllegalArgumentException  if item i is not a string
         */
        public abstract byte[] bytes(int i);

        /**
         * The table item i: an Args whose items are its sequence values (Lua's keys 1 to n, at
         * 0 to n - 1), and whose {@link #keys} and {@link #values} are its other pairs. The
         * same item gives the same Args during the call.
         *
         * @param i the item's index, from 0
         * @return the table, valid during the call as this Args is
         * @throws IndexOutOfBoundsException if i is out of range
         * @throws IllegalArgumentException  if item i is not a table
         */
        public abstract Args table(int i);

        /**
         * Of a table: the keys of its pairs other than the sequence, m of them, each a
         * boolean, number or string; pair p is {@code keys().xxx(p)} and
         * {@code values().xxx(p)}, in the block's order. Of the parameters, and of keys or
         * values themselves: an Args with no items.
         *
         * @return the keys, valid during the call as this Args is
         */
        public abstract Args keys();

        /**
         * Of a table: the values of the pairs of {@link #keys}, in the same order. Of the
         * parameters, and of keys or values themselves: an Args with no items.
         *
         * @return the values, valid during the call as this Args is
         */
        public abstract Args values();
    }

    /**
     * The results of a {@link TypedHandler}'s call, written as they are added, with the bytes
     * {@link ParameterBlock#encode} writes for the same values. Each method returns the
     * results, for chaining. Nothing is allocated but the result block when the call ends
     * (and the text of a number that has no fixed-point form, and {@code toString()} of a
     * CharSequence that is not a String).
     *
     * <p>A table is {@link #beginTable()}, its sequence values (Lua's keys 1 to n) added in
     * order, then its other pairs, each a {@code key(...)} followed by exactly one value (a
     * nested table too), and {@link #endTable()}. A key given twice in one table is written
     * twice, and Lua keeps the later value. Each refusal below is an
     * {@link IllegalArgumentException} from the faulty call, which leaves the results as they
     * were; a table left open when the handler returns fails the call.
     *
     * <p>Valid only during the call; they may be reused by later calls. Kept past the call,
     * they throw an {@link IllegalStateException} (or, once a later call reuses them, write
     * into that call's results). They are not thread-safe: every method is called on the
     * thread that runs the handler (the Lua thread), during its call.
     */
    public abstract static class Results {
        Results() {
        }

        /**
         * Adds a boolean.
         *
         * @param value the value
         * @return these results
         * @throws IllegalArgumentException if it is a sequence value of a table whose pairs
         *                                  began (as every method that adds a value)
         * @throws IllegalStateException    if called after the handler's call returned (as
         *                                  every method of Results)
         */
        public abstract Results add(boolean value);

        /**
         * Adds a number, any double (NaN and the infinities included), which Lua gets exactly.
         *
         * @param value the value
         * @return these results
         * @throws IllegalArgumentException if it is a sequence value of a table whose pairs
         *                                  began
         */
        public abstract Results add(double value);

        /**
         * Adds a number: its exact digits below 2^53 in magnitude, beyond that the nearest
         * double.
         *
         * @param value the value
         * @return these results
         * @throws IllegalArgumentException if it is a sequence value of a table whose pairs
         *                                  began
         */
        public abstract Results add(long value);

        /**
         * Adds a string: its UTF-8 bytes (an unpaired surrogate as {@code '?'}); null adds the
         * empty string, which Lua gets for nil.
         *
         * @param value the text, or null
         * @return these results
         * @throws IllegalArgumentException if it is a sequence value of a table whose pairs
         *                                  began
         */
        public abstract Results add(CharSequence value);

        /**
         * Adds the string of exactly these bytes; null adds the empty string.
         *
         * @param value the bytes, any byte value included, or null
         * @return these results
         * @throws IllegalArgumentException if it is a sequence value of a table whose pairs
         *                                  began
         */
        public abstract Results add(byte[] value);

        /**
         * Begins a table, itself a value.
         *
         * @return these results
         * @throws IllegalArgumentException under {@code callJava}, which carries no tables
         *                                  ({@code torvanel.call} does), and beyond 100
         *                                  nested levels
         */
        public abstract Results beginTable();

        /**
         * The key of the next value, in the innermost open table.
         *
         * @param key a string key, written as its UTF-8 bytes
         * @return these results
         * @throws IllegalArgumentException if the key is null, no table is open, or the key
         *                                  before waits for its value (as each key method)
         */
        public abstract Results key(CharSequence key);

        /**
         * The key of the next value; -0 is the key 0.
         *
         * @param key a number key
         * @return these results
         * @throws IllegalArgumentException if the key is NaN, no table is open, or the key
         *                                  before waits for its value
         */
        public abstract Results key(double key);

        /**
         * The key of the next value, as {@link #add(long)} writes the number.
         *
         * @param key a number key
         * @return these results
         * @throws IllegalArgumentException if no table is open, or the key before waits for
         *                                  its value
         */
        public abstract Results key(long key);

        /**
         * The key of the next value.
         *
         * @param key a boolean key
         * @return these results
         * @throws IllegalArgumentException if no table is open, or the key before waits for
         *                                  its value
         */
        public abstract Results key(boolean key);

        /**
         * Ends the innermost open table.
         *
         * @return these results
         * @throws IllegalArgumentException if no table is open, or a key waits for its value
         */
        public abstract Results endTable();
    }

    /**
     * Handles the requests of one id: Lua's {@code torvanel.request(id, ..., callback)}, whose
     * callback gets the answer on a later frame.
     */
    public interface RequestHandler {
        /**
         * Called on the Lua thread inside the script's {@code request}, holding this class's
         * monitor (as a {@link Handler} runs inside {@code callJava}). It may answer at once
         * through {@code reply}, or keep {@code reply} and answer later from any thread; the
         * script's callback is never called inside {@code request}, always on a later frame.
         * A request that is never answered stays open until the script cancels it or the
         * plug-in shuts down.
         *
         * @param params the parameters, decoded as for a {@link Handler} (tables as
         *               {@code List} and {@code Map})
         * @param reply  the request's answer, open until the first {@link Reply#send} or
         *               {@link Reply#fail}, the script's {@code cancel} or the shutdown
         * @throws Exception any failure: when it is thrown before the request is answered, the
         *                   request fails with its {@code toString()} (its class and message)
         *                   and the error listener gets it; after an answer it changes nothing
         */
        void call(Object[] params, Torvanel.Reply reply) throws Exception;
    }

    /**
     * The answer to one request. It may be used from any thread. Nothing in Java keeps it: a
     * reply that becomes garbage without an answer fails its request, and the script's callback
     * gets {@code false} and {@code Torvanel -> request("id") failed: the reply was dropped
     * without an answer} on a later frame (after the collector found it; a thread of the
     * plug-in's jar queues the failure as {@link #fail} would).
     */
    public interface Reply {
        /**
         * Answers the request with results: the script's callback gets {@code true} and the
         * results ({@code true} alone for none). May be called from any thread. The values take the types
         * {@link ParameterBlock#encode} accepts, tables included; mind the varargs: a lone
         * {@code Object[]} is spread, {@code send((Object) array)} sends it as one list. Takes
         * this class's monitor, so from another thread it waits while the Lua thread runs a
         * pass. The reply is queued like a call of {@link Torvanel#callLua}, in order with
         * them, and is never refused by the queue limit.
         *
         * @param results the values the script's callback gets after {@code true}
         * @return true for the first answer of an open reply; false, doing nothing, for every
         *         later one, and after the script cancelled the request or the plug-in shut
         *         down
         * @throws IllegalArgumentException if a value cannot be encoded (the message, which
         *                                  begins {@code Torvanel -> Reply.send(...) of
         *                                  request("id"): }, says which and where); the reply
         *                                  stays open
         * @throws RuntimeException         if the native side cannot queue the reply
         */
        boolean send(Object... results);

        /**
         * Fails the request: the script's callback gets {@code false} and exactly this
         * message ({@code null} gives the empty string). The error listener does not hear a
         * deliberate failure. May be called from any thread; monitor, order and return value
         * as for {@link #send}.
         *
         * @param message the text the script's callback gets, or null for the empty string
         * @return true for the first answer of an open reply; false, doing nothing, for every
         *         later one, and after the script cancelled the request or the plug-in shut
         *         down
         * @throws RuntimeException if the native side cannot queue the reply
         */
        boolean fail(String message);

        /**
         * Whether the reply can still answer: false once it answered, the script cancelled
         * the request, or the plug-in shut down. May be called from any thread; it takes this
         * class's monitor, so from another thread it waits while the Lua thread runs a pass.
         *
         * @return true while {@link #send} or {@link #fail} would still answer
         */
        boolean isOpen();
    }

    /**
     * What the plug-in dropped or closed when it shut down, handed once to the error listener
     * as {@code onError(null, report)} when one of its counts is not zero. The default
     * listener logs its message, without a stack trace.
     */
    public static final class ShutdownReport extends IllegalStateException {
        private static final long serialVersionUID = 1L;

        /** The calls dropped undelivered. */
        private final int droppedCalls;
        /** The replies dropped undelivered. */
        private final int droppedReplies;
        /** The open requests closed unanswered. */
        private final int closedRequests;

        ShutdownReport(int droppedCalls, int droppedReplies, int closedRequests) {
            super("Torvanel -> shutdown dropped "
                    + counted(droppedCalls, "queued call", "queued calls") + " and "
                    + counted(droppedReplies, "reply", "replies") + ", and closed "
                    + counted(closedRequests, "open request", "open requests"));
            this.droppedCalls = droppedCalls;
            this.droppedReplies = droppedReplies;
            this.closedRequests = closedRequests;
        }

        /**
         * The calls of {@code callLua} and {@code nativeCallLua} dropped undelivered. May be
         * called from any thread (a report does not change).
         *
         * @return the number of calls, 0 or more
         */
        public int droppedCalls() {
            return droppedCalls;
        }

        /**
         * The replies to requests dropped undelivered (their callbacks never ran). May be
         * called from any thread.
         *
         * @return the number of replies, 0 or more
         */
        public int droppedReplies() {
            return droppedReplies;
        }

        /**
         * The requests still open, closed unanswered (their replies now return false). May be
         * called from any thread.
         *
         * @return the number of requests, 0 or more
         */
        public int closedRequests() {
            return closedRequests;
        }

        private static String counted(int count, String one, String many) {
            return count + " " + (count == 1 ? one : many);
        }
    }

    /** Receives the texts of Lua's {@code torvanel.print}. */
    public interface PrintSink {
        /**
         * Called on the Lua thread inside the script's {@code torvanel.print}, holding this
         * class's monitor (see the class description); what it throws makes that call raise
         * {@code Torvanel -> Java exception thrown by print(text) method!}.
         *
         * @param text the text: the script's bytes up to their first zero byte, decoded as
         *             UTF-8
         */
        void print(String text);
    }

    /**
     * Learns of the {@code callJava} and {@code call} calls and the requests that failed on
     * the Java side, and of what the plug-in dropped at shutdown.
     */
    public interface ErrorListener {
        /**
         * Called once for each failed call, after the failure and before Lua's
         * {@code callJava} or {@code call} raises its error; once for each request that fails
         * other than by {@link Reply#fail} (a handler that throws before answering, a
         * {@link Handler} or raw handler that fails, no handler for the id); and at most once
         * at shutdown, with a null id and a {@link ShutdownReport}. What it throws is ignored.
         * Called on the Lua thread holding this class's monitor (see the class description),
         * also for the shutdown report, which the engine's shutdown request makes.
         *
         * @param id    the id the script called ({@code null} only if the native side could
         *              not make it, and for the shutdown report)
         * @param error what went wrong: what the handler threw; an
         *              {@link IllegalStateException} when no handler is registered under the
         *              id or a raw handler returned no block for {@code call} or
         *              {@code request}; an {@link IllegalArgumentException} when a handler's
         *              results cannot be encoded or the parameters cannot be decoded; a
         *              {@link ShutdownReport} at shutdown
         */
        void onError(String id, Throwable error);
    }

    private static final PrintSink DEFAULT_PRINT_SINK = new PrintSink() {
        @Override
        public void print(String text) {
            if (!AndroidLog.info(text)) {
                StandardStreams.println(StandardStreams.out, text);
            }
        }
    };

    private static volatile PrintSink printSink = DEFAULT_PRINT_SINK;

    /** The error listener that {@link #setErrorListener} set; null for the default one. */
    static volatile ErrorListener errorListener;

    /**
     * Sets where {@link #print} sends the texts of Lua's {@code torvanel.print}; null restores
     * the default. The default writes each text through {@code android.util.Log} (priority
     * INFO, tag "Torvanel") where that class exists, as on a device, a text of more than 1000
     * chars as several entries (logcat cuts long ones); elsewhere it writes the text as one
     * line, UTF-8 encoded, to standard output, flushed at once. The sink runs on the Lua
     * thread while it holds this class's monitor (see the class description); what it throws
     * makes the script's {@code torvanel.print} call fail with a Lua error. May be called from
     * any thread, at any time; a text being printed meanwhile goes to the sink it started
     * with.
     *
     * @param sink the new print sink, or null for the default
     */
    public static void setPrintSink(PrintSink sink) {
        printSink = sink == null ? DEFAULT_PRINT_SINK : sink;
    }

    /**
     * Sets who learns of failed {@code callJava} and {@code call} calls, failed requests and
     * the shutdown report (see {@link ErrorListener}); null restores the default. The default
     * logs one warning that names what failed, {@code callJava("id") failed},
     * {@code call("id") failed} or {@code request("id") failed}, with the stack trace, and
     * for the shutdown report its message alone: through {@code android.util.Log} (priority
     * WARN, tag "Torvanel") where that class exists, as on a device, and to standard error
     * elsewhere. The listener runs on the Lua thread while it holds this class's monitor (see
     * the class description); whatever it throws is ignored, and the script gets its error all
     * the same. May be called from any thread, at any time.
     *
     * @param listener the new error listener, or null for the default
     */
    public static void setErrorListener(ErrorListener listener) {
        errorListener = listener;
    }

    /**
     * Queues a call of the Lua callback registered under {@code id}, with the given values as
     * its arguments (see {@link ParameterBlock#encode} for the accepted types: {@code List},
     * {@code Object[]}, {@code int[]} and the other arrays of primitives but {@code byte[]}, and
     * {@code Map} values arrive as Lua tables). Mind the varargs: a lone
     * {@code Object[]} argument is spread into its elements; {@code callLua(id, (Object)
     * array)} sends it as one list. May be called from any thread; it takes this class's
     * monitor, so it waits while the Lua thread holds it (see the class description), and
     * never waits for Lua to run the callback.
     *
     * @param id     the id the script registered the callback under ({@code torvanel.register});
     *               a callback missing at delivery ends that frame's pass with a Lua error
     * @param params the callback's arguments, each of a type {@link ParameterBlock#encode}
     *               accepts
     * @throws IllegalArgumentException if a value cannot be encoded (the message, which begins
     *                                  {@code Torvanel -> callLua("id"): }, says which and
     *                                  where); nothing is queued
     * @throws IllegalStateException    if the queue limit ({@link #setQueueLimit}) is reached
     *                                  (the message begins {@code Torvanel -> callLua("id"): });
     *                                  nothing is queued
     * @throws RuntimeException         if the native side cannot queue the call
     */
    public static void callLua(String id, Object... params) {
        byte[] block;
        try {
            block = ParameterBlock.encode(params);
        } catch (IllegalArgumentException e) {
            throw new IllegalArgumentException(
                    "Torvanel -> callLua(" + quoted(id) + "): " + e.getMessage(), e);
        }
        Tracer traced = Tracing.begin("callLua", id);
        try {
            nativeCallLua(id, block);
        } catch (IllegalStateException full) {
            throw queueFull("callLua", id, full);
        } finally {
            Tracing.end(traced);
        }
    }

    /**
     * The refusal of a call at the queue limit, naming the function that queued it: the one
     * refusal that nativeCallLua and nativeRequestLua throw as an IllegalStateException, in
     * the caller's own words.
     */
    static IllegalStateException queueFull(String function, String id, IllegalStateException full) {
        return new IllegalStateException("Torvanel -> " + function + "(" + quoted(id)
                + "): the queue limit is reached, the call is not queued", full);
    }

    /**
     * The answer to one {@link #requestLua}: exactly one of its methods is called, once, for
     * every {@code requestLua} that returned without throwing. Both run on the engine's Lua
     * thread while it holds this class's monitor, as handlers do (see the class description):
     * during the pass that delivered the call, right after the Lua callback returned, or when
     * the callback's deferred reply ({@code torvanel.reply()}) answers, or when the plug-in
     * shuts down. What they throw is handed to the error listener and changes nothing else.
     */
    public interface LuaAnswer {
        /**
         * The Lua callback's results, or the values of its deferred {@code reply:send(...)}.
         *
         * @param results decoded as a {@link Handler}'s parameters are ({@code Boolean},
         *                {@code Double}, {@code String}, tables as {@code List} and
         *                {@code Map}; a Lua nil as the empty string); an empty array for no
         *                results
         */
        void onAnswer(Object[] results);

        /**
         * The call failed, or Lua's deferred reply failed it: {@code reply:fail(message)}'s
         * message as it is; {@code Torvanel -> Callback in Lua with ID = 'id' not found!};
         * {@code Torvanel -> Error calling Lua -> } and the callback's error; the text of
         * results that cannot cross, beginning {@code Torvanel -> requestLua("id"): };
         * {@code Torvanel -> requestLua("id"): the reply was dropped without an answer} for
         * a reply that became garbage unanswered; {@code Torvanel -> shutdown dropped the
         * call before Lua answered} when the plug-in shut down first.
         *
         * @param message the failure's text, never null
         */
        void onFailure(String message);
    }

    /**
     * The failure of a {@link #callLuaAndWait}: its message is the text {@link
     * LuaAnswer#onFailure} gets.
     */
    public static final class LuaException extends RuntimeException {
        private static final long serialVersionUID = 1L;

        LuaException(String message) {
            super(message);
        }
    }

    /**
     * Asks the Lua callback registered under {@code id}: queues a call of it as
     * {@link #callLua} does (any thread, in order with the other calls and replies, under the
     * same queue limit, the values encoded the same way, tables included), and hands its
     * outcome to {@code answer}. The callback's results are the answer; a callback that takes
     * {@code torvanel.reply()} answers later through it instead. A failure (no callback under
     * the id, an error of the callback, results that cannot cross) goes to
     * {@link LuaAnswer#onFailure}, and the pass goes on with the next call. Exactly one method
     * of {@code answer} is called, also when the reply is dropped or the plug-in shuts down
     * first; it runs on the Lua thread (see {@link LuaAnswer}). Takes this class's monitor,
     * as {@link #callLua} does.
     *
     * @param id     the id the callback is registered under
     * @param answer where the outcome goes
     * @param values the callback's arguments; mind the varargs, as for {@link #callLua}
     * @throws IllegalArgumentException if {@code answer} is null or a value cannot be encoded
     *                                  (the message begins {@code Torvanel -> requestLua("id"):
     *                                  }); nothing is queued and {@code answer} is not called
     * @throws IllegalStateException    if the queue limit is reached (the message begins
     *                                  {@code Torvanel -> requestLua("id"): }); nothing is
     *                                  queued
     * @throws RuntimeException         if the native side cannot queue the call
     */
    public static void requestLua(String id, Torvanel.LuaAnswer answer, Object... values) {
        if (answer == null) {
            throw new IllegalArgumentException(
                    "Torvanel -> requestLua(" + quoted(id) + "): the answer is null");
        }
        byte[] block = encodeAsk("requestLua", id, values);
        Tracer traced = Tracing.begin("requestLua", id);
        try {
            LuaAsks.ask("requestLua", id, answer, block);
        } finally {
            Tracing.end(traced);
        }
    }

    /**
     * {@link #requestLua} whose caller waits for the answer: returns the Lua callback's results
     * (or its deferred reply's values). This is for {@code Activity.onPause} and
     * {@code onSaveInstanceState}, where Android wants the game's answer before the method
     * returns: it needs a frame of the engine to run, so a paused game (no frames) makes it
     * time out.
     *
     * <p>Called on the engine's Lua thread, or by a thread that holds this class's monitor (a
     * handler, the error listener, a {@link LuaAnswer}), it throws at once: the answer needs
     * that thread or that lock.
     *
     * @param timeoutMillis how long to wait for the answer, in milliseconds
     * @param id            the id the callback is registered under
     * @param values        the callback's arguments, as for {@link #requestLua}
     * @return the results, decoded as {@link LuaAnswer#onAnswer} gets them
     * @throws LuaException             if the call failed, with the text
     *                                  {@link LuaAnswer#onFailure} would get
     * @throws TimeoutException         if no answer came within {@code timeoutMillis}: the
     *                                  call is withdrawn if it was not yet delivered, and a
     *                                  later answer is dropped
     * @throws InterruptedException     if the thread is interrupted while it waits (the call
     *                                  is withdrawn as for a time-out)
     * @throws IllegalStateException    on the Lua thread or holding this class's monitor; or
     *                                  if the queue limit is reached (the message begins
     *                                  {@code Torvanel -> callLuaAndWait("id"): }), nothing
     *                                  queued
     * @throws IllegalArgumentException if {@code timeoutMillis} is negative or a value cannot
     *                                  be encoded
     */
    public static Object[] callLuaAndWait(long timeoutMillis, String id, Object... values)
            throws InterruptedException, TimeoutException {
        if (Thread.holdsLock(Torvanel.class) || LuaAsks.onLuaThread()) {
            throw new IllegalStateException("Torvanel -> callLuaAndWait(" + quoted(id)
                    + "): called on the Lua thread or holding Torvanel's monitor, it would wait "
                    + "for itself");
        }
        if (timeoutMillis < 0) {
            throw new IllegalArgumentException("Torvanel -> callLuaAndWait(" + quoted(id)
                    + "): the time-out must not be negative");
        }
        byte[] block = encodeAsk("callLuaAndWait", id, values);
        Tracer traced = Tracing.begin("requestLua", id);
        try {
            return LuaAsks.callAndWait(timeoutMillis, id, block);
        } finally {
            Tracing.end(traced);
        }
    }

    /** The block of an ask's values; a value that cannot be encoded names the function. */
    private static byte[] encodeAsk(String function, String id, Object[] values) {
        try {
            return ParameterBlock.encode(values);
        } catch (IllegalArgumentException e) {
            throw new IllegalArgumentException(
                    "Torvanel -> " + function + "(" + quoted(id) + "): " + e.getMessage(), e);
        }
    }

    /**
     * Bounds the queue of calls from {@link #callLua}, {@link #requestLua} and
     * {@code nativeCallLua}: at most {@code maxCalls} of them wait for delivery (the calls a
     * frame's pass has delivered, or is delivering, wait no more: a callback may queue a call
     * of its own while the queue was full when its pass began), and one more is refused with an
     * {@link IllegalStateException} from {@code callLua}, {@code requestLua} and
     * {@code callLuaAndWait}, each naming itself (a RuntimeException with a
     * {@code "Torvanel -> "} text from {@code nativeCallLua}), queuing nothing. 0, the default,
     * leaves the queue unbounded. Replies to requests neither count toward the limit nor are
     * refused by it (they are bounded by the script's open requests), so no answer is lost to
     * it. A limit below the calls already queued refuses new calls until the queue is below
     * it; none is dropped. May be called from any thread, also before the plug-in has started
     * (it takes the limit when it binds this class).
     *
     * @param maxCalls the most calls that may wait, or 0 for no limit
     * @throws IllegalArgumentException if {@code maxCalls} is negative
     */
    public static void setQueueLimit(int maxCalls) {
        if (maxCalls < 0) {
            throw new IllegalArgumentException(
                    "Torvanel -> setQueueLimit(" + maxCalls + "): the limit must not be negative");
        }
        queueLimit = maxCalls;
        try {
            nativeSetQueueLimit(maxCalls);
        } catch (UnsatisfiedLinkError notBound) {
            // The plug-in has not bound this class yet; it reads queueLimit when it does.
        }
    }

    /**
     * Receives the sections of the crossings, as {@code android.os.Trace} does: with a tracer
     * set, each crossing is one section named by its kind and id ({@code callJava save},
     * {@code call load}, {@code request store.purchase} around the Java handler, on the Lua
     * thread; {@code callLua onPurchase}, {@code requestLua canLeave} and {@code reply
     * store.purchase} on the thread that queues them, and again on the Lua thread around the
     * delivery), and each pass of a frame that delivers something is one section ({@code
     * torvanel pass 12}) around its deliveries. Sections nest: every section begun is ended
     * on its own thread, before the section around it, also when a Lua callback raises or a
     * handler throws. What a tracer throws is handed to the error listener; a section whose
     * beginSection threw is not ended.
     */
    public interface Tracer {
        /**
         * Begins a section on the calling thread.
         *
         * @param name the section's name, at most {@value Tracing#MAX_NAME_CHARS} chars (a
         *             longer one is cut)
         */
        void beginSection(String name);

        /** Ends the section that the calling thread began last and has not ended yet. */
        void endSection();
    }

    /**
     * Sets the tracer that gets the sections of the crossings ({@link Tracer}); null, the
     * default, for none, which costs nothing on any path. May be called from any thread, also
     * before the plug-in has started. A section begun before the change is ended with the
     * tracer set when it ends.
     *
     * @param tracer the tracer, or null for none
     */
    public static void setTracer(Torvanel.Tracer tracer) {
        Tracing.tracer = tracer;
        tracing = tracer != null;
        try {
            nativeSetTracing(tracer != null);
        } catch (UnsatisfiedLinkError notBound) {
            // The plug-in has not bound this class yet; it reads tracing when it does.
        }
    }

    /**
     * The tracer over {@code android.os.Trace} (API 18), whose sections Perfetto and systrace
     * show: {@code Torvanel.setTracer(Torvanel.androidTracer())}. May be called from any
     * thread.
     *
     * @return the tracer, or null where {@code android.os.Trace} does not exist (before API
     *         18, or on a desktop JVM)
     */
    public static Torvanel.Tracer androidTracer() {
        return Tracing.android();
    }

    /**
     * The calls and replies queued and not yet delivered to Lua: those of {@link #callLua},
     * {@code nativeCallLua} and {@link Reply}, but not those of a frame's pass that it has
     * delivered or is delivering; 0 before the plug-in has bound this class. May be called from
     * any thread.
     *
     * @return the number of calls and replies waiting, 0 or more
     */
    public static int getQueuedCallCount() {
        try {
            return nativeQueuedCallCount();
        } catch (UnsatisfiedLinkError notBound) {
            return 0;
        }
    }

    // -- Statistics

    /**
     * Turns the statistics of the crossings on or off; they are off by default. Turned on
     * from off, every count starts again at zero; turned off, the counts stay as they are and
     * {@link #getStats} still reads them. While they are off a crossing costs one read of a
     * flag, and a frame with nothing queued is as cheap as ever. May be called from any
     * thread; it takes this class's monitor, so it waits while the Lua thread holds it (see
     * the class description).
     *
     * @param enabled true to count every crossing from now on, false to stop counting
     */
    public static void setStatsEnabled(boolean enabled) {
        CrossingStats.setEnabled(enabled);
    }

    /**
     * Returns a snapshot of the statistics: what was counted since they were turned on or
     * last reset ({@link #resetStats}). Later crossings do not change the snapshot. May be
     * called from any thread, also while counting is off; it takes this class's monitor, so
     * it waits while the Lua thread holds it (see the class description).
     *
     * @return a new snapshot, never null
     */
    public static Torvanel.Stats getStats() {
        return CrossingStats.snapshot();
    }

    /**
     * Sets every count of the statistics back to zero and forgets the ids seen, whether
     * counting is on or off. May be called from any thread; it takes this class's monitor, so
     * it waits while the Lua thread holds it (see the class description).
     */
    public static void resetStats() {
        CrossingStats.reset();
    }

    /**
     * A snapshot of the statistics ({@link #getStats}): the frames' passes and, for each id
     * and kind of crossing, its counts. Times are nanoseconds on the monotonic clock
     * ({@link System#nanoTime}). Immutable; safe to read on any thread.
     */
    public static final class Stats {
        private final long frames;
        private final long longestPassNanos;
        private final long lastPassNanos;
        private final int lastPassCalls;
        private final int queueHighWater;
        private final List<Torvanel.IdStats> ids;

        Stats(long frames, long longestPassNanos, long lastPassNanos, int lastPassCalls,
                int queueHighWater, List<Torvanel.IdStats> ids) {
            this.frames = frames;
            this.longestPassNanos = longestPassNanos;
            this.lastPassNanos = lastPassNanos;
            this.lastPassCalls = lastPassCalls;
            this.queueHighWater = queueHighWater;
            this.ids = Collections.unmodifiableList(ids);
        }

        /**
         * The passes of {@code torvanel._update()} that delivered something; a frame with
         * nothing queued is not one.
         *
         * @return the count of passes that delivered at least one call, reply or ask
         */
        public long frames() {
            return frames;
        }

        /**
         * The longest of those passes, from its start to its end.
         *
         * @return nanoseconds; 0 when no pass was counted
         */
        public long longestPassNanos() {
            return longestPassNanos;
        }

        /**
         * The last of those passes, from its start to its end.
         *
         * @return nanoseconds; 0 when no pass was counted
         */
        public long lastPassNanos() {
            return lastPassNanos;
        }

        /**
         * What the last of those passes delivered.
         *
         * @return the count of calls, replies and asks it delivered; 0 when no pass was counted
         */
        public int lastPassCalls() {
            return lastPassCalls;
        }

        /**
         * The most calls and replies that waited in the queue at once.
         *
         * @return the high-water mark of the queue's count
         */
        public int queueHighWater() {
            return queueHighWater;
        }

        /**
         * The counts of each id and kind of crossing seen, most time first.
         *
         * @return an unmodifiable list, one entry an id and kind
         */
        public List<Torvanel.IdStats> ids() {
            return ids;
        }
    }

    /**
     * The counts of one id and one kind of crossing in a {@link Stats} snapshot. Immutable;
     * safe to read on any thread.
     */
    public static final class IdStats {
        private final String id;
        private final String kind;
        private final long count;
        private final long failures;
        private final long totalNanos;
        private final long maxNanos;
        private final long bytesToJava;
        private final long bytesToLua;

        IdStats(String id, String kind, long count, long failures, long totalNanos,
                long maxNanos, long bytesToJava, long bytesToLua) {
            this.id = id;
            this.kind = kind;
            this.count = count;
            this.failures = failures;
            this.totalNanos = totalNanos;
            this.maxNanos = maxNanos;
            this.bytesToJava = bytesToJava;
            this.bytesToLua = bytesToLua;
        }

        /**
         * The id the crossings named.
         *
         * @return the id, as the script or Java code gave it
         */
        public String id() {
            return id;
        }

        /**
         * The kind of crossing: {@code "callJava"}, {@code "call"} and {@code "request"} from
         * Lua to Java; {@code "callLua"}, {@code "requestLua"} and {@code "reply"} (a
         * request's reply delivered to its callback) from Java to Lua.
         *
         * @return one of the six names above
         */
        public String kind() {
            return kind;
        }

        /**
         * The crossings counted.
         *
         * @return how many crossings of this id and kind ended
         */
        public long count() {
            return count;
        }

        /**
         * The crossings that failed: the script's call raised, the request or ask was failed,
         * the Lua callback raised.
         *
         * @return how many of {@link #count} failed
         */
        public long failures() {
            return failures;
        }

        /**
         * The time the crossings held the Lua thread: from Lua to Java, in the handler; from
         * Java to Lua, in the Lua callback.
         *
         * @return the sum, in nanoseconds
         */
        public long totalNanos() {
            return totalNanos;
        }

        /**
         * The longest of those times.
         *
         * @return nanoseconds
         */
        public long maxNanos() {
            return maxNanos;
        }

        /**
         * The bytes that crossed to Java: the lengths of the blocks of arguments (from Lua)
         * or of results (answers of asks).
         *
         * @return the sum of the blocks' lengths
         */
        public long bytesToJava() {
            return bytesToJava;
        }

        /**
         * The bytes that crossed to Lua: the lengths of the blocks of results (to Lua's
         * calls) or of arguments and replies (from Java).
         *
         * @return the sum of the blocks' lengths
         */
        public long bytesToLua() {
            return bytesToLua;
        }
    }

    // -- Handler registry

    /**
     * The entries of the handlers of every kind under their ids (see {@link HandlerEntry}): a
     * {@link Handler} as a {@link DecodingHandler}, a {@link RawHandler} as a {@link RawEntry},
     * a {@link TypedHandler} as a {@link TypedEntry}, a {@link RequestHandler} as a
     * {@link RequestEntry}. The entry points call the entry they find, without a test of its
     * kind.
     */
    private static final ConcurrentHashMap<String, HandlerEntry> HANDLERS =
            new ConcurrentHashMap<String, HandlerEntry>();

    /**
     * Registers the handler of an id, replacing any handler (of any kind) registered under it;
     * a null handler removes it. May be called from any thread; a call of the id already
     * running goes on with the handler it started with.
     *
     * @param id      the id of Lua's {@code callJava(id, ...)}, {@code call(id, ...)} and
     *                {@code request(id, ..., callback)}
     * @param handler the handler, or null
     * @throws NullPointerException if {@code id} is null (as every registering method)
     */
    public static void setHandler(String id, Handler handler) {
        register(id, handler == null ? null : new DecodingHandler(handler));
    }

    /**
     * Registers the raw handler of an id, replacing any handler (of any kind) registered under
     * it; a null handler removes it. May be called from any thread.
     *
     * @param id      the id of Lua's calls, as for {@link #setHandler}
     * @param handler the raw handler, or null
     * @throws NullPointerException if {@code id} is null
     */
    public static void setRawHandler(String id, RawHandler handler) {
        register(id, handler == null ? null : new RawEntry(handler));
    }

    /**
     * Registers the typed handler of an id, replacing any handler (of any kind) registered
     * under it; a null handler removes it. May be called from any thread.
     *
     * @param id      the id of Lua's calls, as for {@link #setHandler}
     * @param handler the typed handler, or null
     * @throws NullPointerException if {@code id} is null
     */
    public static void setTypedHandler(String id, TypedHandler handler) {
        register(id, handler == null ? null : new TypedEntry(handler));
    }

    /**
     * Registers the request handler of an id, replacing any handler (of any kind) registered
     * under it; a null handler removes it. Lua's {@code callJava} and {@code call} on the id
     * then fail as for an id with no handler. May be called from any thread.
     *
     * @param id      the id of Lua's {@code request(id, ..., callback)}
     * @param handler the request handler, or null
     * @throws NullPointerException if {@code id} is null
     */
    public static void setRequestHandler(String id, RequestHandler handler) {
        register(id, handler == null ? null : new RequestEntry(handler));
    }

    /**
     * Removes the handler of an id, of any kind, if there is one. May be called from any
     * thread.
     *
     * @param id the id
     * @throws NullPointerException if {@code id} is null
     */
    public static void removeHandler(String id) {
        requireId(id);
        HANDLERS.remove(id);
    }

    /** Puts the entry under the id, replacing any; a null entry removes it. */
    private static void register(String id, HandlerEntry entry) {
        requireId(id);
        if (entry == null) {
            HANDLERS.remove(id);
        } else {
            HANDLERS.put(id, entry);
        }
    }

    /** The entry under the id; {@link HandlerEntry#NONE} when there is none. */
    private static HandlerEntry entry(String id) {
        HandlerEntry entry = id == null ? null : HANDLERS.get(id);
        return entry == null ? HandlerEntry.NONE : entry;
    }

    private static void requireId(String id) {
        if (id == null) {
            throw new NullPointerException("id");
        }
    }

    // -- Entry points of the native side
    //
    // What the native side calls, the natives it implements and the fields it reads, all found
    // by name and kept by META-INF/proguard/torvanel.pro.

    /**
     * Entry of Lua's {@code torvanel.callJava}: runs the handler registered under the id.
     * Called by the native side on the Lua thread, holding this class's monitor.
     *
     * <p>Returns null, which makes the script's {@code callJava} raise its "byte array
     * object" error, when no handler is registered under the id, when the handler throws, or
     * when a handler's parameters or results cannot be decoded or encoded; each of these is
     * first handed to the error listener. A raw handler's null result is returned as it is,
     * without a call of the listener.
     *
     * <p>A {@link VirtualMachineError} (out of memory, stack overflow, an internal error) is
     * handed to the listener as well, but then thrown on instead of being turned into null,
     * because it says that the VM is in trouble rather than that the handler failed. For the
     * script the outcome is the same: the native side clears the pending error and
     * {@code callJava} raises its "byte array object" error.
     *
     * @return the result block, or null as above
     */
    static byte[] luaCalling(String id, byte[] params) {
        Tracer traced = Tracing.begin("callJava", id);
        long began = CrossingStats.begin();
        if (traced == null && began == 0L) {
            return Dispatch.callJava(entry(id), id, params);
        }
        byte[] results = null;
        try {
            results = Dispatch.callJava(entry(id), id, params);
            return results;
        } finally {
            CrossingStats.end(CrossingStats.CALL_JAVA, id, began, results == null,
                    params == null ? 0 : params.length, results == null ? 0 : results.length);
            Tracing.end(traced);
        }
    }

    /**
     * Entry of Lua's {@code torvanel.call}: runs the handler registered under the id. Called by
     * the native side on the Lua thread, holding this class's monitor.
     *
     * <p>A {@link Handler} gets the parameters decoded with tables, and its results are
     * encoded with tables; a {@link RawHandler} gets the block as it is, and its block is
     * returned as it is; a {@link TypedHandler} reads and writes tables in place. On failure
     * this returns null, having stored the failure text for {@link #takeCallFailure} and
     * handed the cause to the error listener: no handler under the id (a request handler
     * counts as none), a handler that throws (the text is its {@code toString()}: its class
     * and message), results that cannot be encoded, a raw handler that returns null or an
     * empty block. A {@link VirtualMachineError} is stored and reported too, then thrown on.
     *
     * @return the result block, or null as above
     */
    static byte[] luaCall(String id, byte[] params) {
        Tracer traced = Tracing.begin("call", id);
        long began = CrossingStats.begin();
        if (traced == null && began == 0L) {
            return Dispatch.call(entry(id), id, params);
        }
        byte[] results = null;
        try {
            results = Dispatch.call(entry(id), id, params);
            return results;
        } finally {
            CrossingStats.end(CrossingStats.CALL, id, began, results == null,
                    params == null ? 0 : params.length, results == null ? 0 : results.length);
            Tracing.end(traced);
        }
    }

    /**
     * Returns the failure text that the last failed {@link #luaCall} stored, and clears it;
     * null when there is none. Called by the native side on the Lua thread, holding this
     * class's monitor, to make the script's error.
     */
    static String takeCallFailure() {
        return Dispatch.takeCallFailure();
    }

    /**
     * Entry of Lua's {@code torvanel.request}: hands the request to the handler registered
     * under the id. Called by the native side on the Lua thread, holding this class's monitor,
     * with the handle it issued for the request.
     *
     * <p>A {@link RequestHandler} gets the parameters decoded with tables and the request's
     * {@link Reply}; if it throws before the request is answered, the request fails with the
     * exception's {@code toString()} and the listener hears it; a throw after an answer
     * changes nothing. A {@link Handler}, {@link RawHandler} or {@link TypedHandler} runs as in
     * {@link #luaCall}, and its results answer the request, or its failure text fails it. No
     * handler under the id fails the request with {@code no handler is registered under the id
     * "..."}. Every failure but a deliberate {@link Reply#fail} is handed to the error listener
     * with the id. Nothing is thrown except a {@link VirtualMachineError}, after the request has
     * been failed.
     */
    static void luaRequest(String id, byte[] params, long handle) {
        Tracer traced = Tracing.begin("request", id);
        long began = CrossingStats.begin();
        if (traced == null && began == 0L) {
            entry(id).request(id, params, handle);
            return;
        }
        Dispatch.requestFailed = false;
        boolean returned = false;
        try {
            entry(id).request(id, params, handle);
            returned = true;
        } finally {
            CrossingStats.end(CrossingStats.REQUEST, id, began,
                    !returned || Dispatch.requestFailed, params == null ? 0 : params.length, 0);
            Tracing.end(traced);
        }
    }

    /**
     * Entry of Lua's {@code torvanel.getStats}: the statistics of {@link #getStats} as a block
     * of one table, its fields named as the methods of {@link Stats}, {@code ids} a list of
     * tables named as the methods of {@link IdStats}. Called by the native side on the Lua
     * thread, holding this class's monitor.
     */
    static byte[] luaStats() {
        return ParameterBlock.encode(CrossingStats.table(getStats()));
    }

    /**
     * Entry of the plug-in's shutdown, when it dropped queued calls or replies or closed open
     * requests: hands the error listener a {@link ShutdownReport} with a null id. Called by
     * the native side once per shutdown, holding this class's monitor, and only when one of
     * the counts is not zero.
     */
    static void shutdownReport(int droppedCalls, int droppedReplies, int closedRequests) {
        Dispatch.report(null, null,
                new ShutdownReport(droppedCalls, droppedReplies, closedRequests));
    }

    /**
     * Entry of Lua's {@code torvanel.print}: hands the text to the print sink. Called by the
     * native side on the Lua thread, holding this class's monitor. What the sink throws goes
     * back to the native side, which clears it and raises a Lua error in the script.
     */
    static void print(String text) {
        printSink.print(text);
    }

    /**
     * Queues a call of the Lua callback registered under {@code id}; {@code params} is a
     * parameter block of at least one byte, copied before this method returns. May be called
     * from any thread, under the rule of the class description: it takes this class's
     * monitor, so it waits while the Lua thread holds it.
     *
     * @param id     the id the script registered the callback under
     * @param params the callback's arguments as a parameter block ({@link ParameterBlock})
     * @throws RuntimeException if the call cannot be queued (for example a null or empty
     *                          block)
     */
    public static native void nativeCallLua(String id, byte[] params);

    /**
     * Entry of the outcome of an ask ({@link #requestLua}, {@link #callLuaAndWait}): hands it
     * to the asker, unless the ask already has its outcome. {@code block} holds the results,
     * or with {@code failed} the failure's text as its one string; a null block is a reply
     * dropped without an answer ({@code failed}) or an answer that could not be handed over.
     * Called by the native side on the Lua thread, holding this class's monitor.
     */
    static void luaAnswered(long token, boolean failed, byte[] block) {
        LuaAsks.answered(token, failed, block);
    }

    /**
     * Entry of the plug-in's shutdown: every ask still waiting fails with {@code Torvanel ->
     * shutdown dropped the call before Lua answered}. Called by the native side once per
     * shutdown, holding this class's monitor.
     */
    static void luaAsksClosed() {
        LuaAsks.closeAll();
    }

    /** Queues the ask of {@link #requestLua} under its token, taking this class's monitor. */
    static native void nativeRequestLua(String id, byte[] params, long token);

    /** Withdraws the queued ask of the token if its delivery has not started. */
    static native boolean nativeWithdrawLua(long token);

    /** Whether the calling thread is the engine's Lua thread. */
    static native boolean nativeOnLuaThread();

    /** The calls and replies queued and not yet delivered. */
    private static native int nativeQueuedCallCount();

    /** Sets the queue limit of calls; 0 for none. */
    private static native void nativeSetQueueLimit(int maxCalls);

    /** Whether the native side opens the sections of the Lua thread's passes. */
    private static native void nativeSetTracing(boolean on);

    /**
     * Whether a tracer is set ({@link #setTracer}), read by the native side when it binds this
     * class.
     */
    static volatile boolean tracing;

    /**
     * Entry of the native side's sections on the Lua thread: begins the section; whether it
     * was begun, which {@link #traceEnd} then ends.
     */
    static boolean traceBegin(String name) {
        return Tracing.nativeBegin(name);
    }

    /** Entry of the native side's sections on the Lua thread: ends the innermost one. */
    static void traceEnd() {
        Tracing.nativeEnd();
    }

    /**
     * The queue limit that {@link #setQueueLimit} set, read by the native side when it binds
     * this class.
     */
    static volatile int queueLimit;

    /**
     * Whether the statistics are counted ({@link #setStatsEnabled}): read by the Java side at
     * each crossing and by the native side when it binds this class.
     */
    static volatile boolean statsEnabled;

    /** Turns the native side's counting on or off; called holding this class's monitor. */
    static native void nativeSetStatsEnabled(boolean enabled);

    /** Sets the native side's counts back to zero; called holding this class's monitor. */
    static native void nativeResetStats();

    /** The native side's counts as a parameter block; called holding this class's monitor. */
    static native byte[] nativeStats();

    /**
     * The project's version, as the top CMakeLists.txt states it: the native side reads it
     * when it binds this class, and refuses a class whose version is not its own.
     */
    static final String LIBRARY_VERSION = BuildVersion.LIBRARY_VERSION;

    /**
     * The version of this library, as {@code "1.0.4"}: that of the jar and of the native
     * library, which ship together (the native library refuses a jar of another version), and
     * of the Maven artifact {@code com.vantrixstudio.android.plugins:torvanel}. The Lua module
     * states the same as {@code torvanel._VERSION}, {@code "Torvanel 1.0.4"}.
     *
     * <p>Read it on any thread. It is not a compile-time constant, so code compiled against
     * one jar reads the version of the jar it runs with.
     */
    public static final String VERSION = BuildVersion.LIBRARY_VERSION.toString();

    // -- Request plumbing

    /**
     * Where the replies go instead of the natives, when set: a seam for tests that run without
     * the native library. Null in the plug-in.
     */
    static volatile ReplyChannel replyChannel;

    /** Receives the replies to requests in place of {@link #nativeReply}/{@link #nativeIsOpen}. */
    interface ReplyChannel {
        boolean reply(long handle, boolean failed, byte[] block);

        boolean isOpen(long handle);
    }

    /** Queues the reply of the request; false when it cannot be answered (any more). */
    static boolean answer(long handle, boolean failed, byte[] block) {
        ReplyChannel channel = replyChannel;
        return channel == null ? nativeReply(handle, failed, block)
                : channel.reply(handle, failed, block);
    }

    /** Whether the request can still be answered. */
    static boolean isOpen(long handle) {
        ReplyChannel channel = replyChannel;
        return channel == null ? nativeIsOpen(handle) : channel.isOpen(handle);
    }

    /**
     * Queues the reply of the request under the handle, taking this class's monitor; false,
     * queuing nothing, when the handle cannot be answered: answered, cancelled, closed at
     * shutdown, or never issued. Throws a RuntimeException when the reply cannot be queued.
     */
    private static native boolean nativeReply(long handle, boolean failed, byte[] block);

    /** Whether the request under the handle is open, taking this class's monitor. */
    private static native boolean nativeIsOpen(long handle);

    /**
     * The block of a request that failed on the Java side (no handler, a handler that threw or
     * sent nothing): {@code Torvanel -> request("id") failed: } and the text, as call's errors
     * read.
     */
    static byte[] requestFailureBlock(String id, String text) {
        return failureBlock("Torvanel -> request(" + quoted(id) + ") failed: " + text);
    }

    /** The block of a failed request: its one string, the message. */
    static byte[] failureBlock(String message) {
        return BlockWriter.write(new Object[] {message == null ? "" : message}, false);
    }

    /** The id as the messages show it: quoted, or null. */
    static String quoted(String id) {
        return id == null ? "null" : "\"" + id + "\"";
    }
}
