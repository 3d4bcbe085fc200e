package com.vantrixstudio.android.plugins.torvanel;

import java.util.Arrays;

/**
 * The failures and answers of the calls from Lua, which the entries of the registry
 * ({@link HandlerEntry}) share: the texts of an id with no handler, the failure text that
 * {@code call} leaves for the native side, the error listener's report, and the answers of
 * requests. Everything here runs on the Lua thread, holding Torvanel's monitor, except what a
 * {@link Torvanel.Reply} calls.
 */
final class Dispatch {
    private Dispatch() {
    }

    // What failed, as the default error listener names it.
    static final String CALL_JAVA = "callJava";
    static final String CALL = "call";
    static final String REQUEST = "request";

    /**
     * The failure text of the last {@code call} or answered request that failed, until
     * {@link #takeCallFailure} takes it. Read and written by the Lua thread, holding
     * Torvanel's monitor.
     */
    private static String callFailure;

    /**
     * Whether the request that the Lua thread is handing to its handler was failed there (no
     * handler, a handler that threw, a call's failure); set on the Lua thread only, read by
     * the statistics of the request.
     */
    static boolean requestFailed;

    /**
     * Lua's {@code callJava}: the entry's result block; or null, which makes the script's
     * callJava raise its error, having handed the failure to the error listener (a raw
     * handler's null is returned as it is, without). A VirtualMachineError is handed to the
     * listener, then thrown on.
     */
    static byte[] callJava(HandlerEntry entry, String id, byte[] params) {
        try {
            return entry.callJava(id, params);
        } catch (VirtualMachineError fatal) {
            report(CALL_JAVA, id, fatal);
            throw fatal;
        } catch (Throwable failure) {
            report(CALL_JAVA, id, failure);
            return null;
        }
    }

    /** Lua's {@code call}: runs the entry, with no failure text stored before. */
    static byte[] call(HandlerEntry entry, String id, byte[] params) {
        callFailure = null;
        return call(CALL, entry, id, params);
    }

    /**
     * Runs the entry for {@code call} or {@code request}: its result block; or null, having
     * stored the failure text for {@link #takeCallFailure} and handed the cause to the error
     * listener as a failure of {@code function}: no handler under the id (the text
     * {@code no handler is registered under the id "..."}), what the handler threw (its
     * {@code toString()}), a raw handler's null or empty block ({@code the raw handler returned
     * no block}). A VirtualMachineError is stored and handed on too, then thrown on.
     */
    private static byte[] call(String function, HandlerEntry entry, String id, byte[] params) {
        String text;
        Throwable cause;
        try {
            byte[] block = entry.call(params);
            if (block != null && block.length > 0) {
                return block;
            }
            text = "the raw handler returned no block";
            cause = new IllegalStateException(text);
        } catch (NoHandler none) {
            text = "no handler is registered under the id " + Torvanel.quoted(id);
            cause = new IllegalStateException(text);
        } catch (VirtualMachineError fatal) {
            callFailure = fatal.toString();
            report(function, id, fatal);
            throw fatal;
        } catch (Throwable failure) {
            text = failure.toString();
            cause = failure;
        }
        callFailure = text;
        report(function, id, cause);
        return null;
    }

    /** Returns the failure text that the last failed call stored, and clears it. */
    static String takeCallFailure() {
        String text = callFailure;
        callFailure = null;
        return text;
    }

    /**
     * Why callJava on the id fails when no handler is registered under it. Its stack trace
     * starts at {@link Torvanel#luaCalling}, where the native side called in: the frames of
     * the registry that made it are left out of what the listener logs.
     */
    static IllegalStateException noCallJavaHandler(String id) {
        IllegalStateException failure = new IllegalStateException(
                "no callJava handler is registered under the id " + Torvanel.quoted(id));
        StackTraceElement[] trace = failure.getStackTrace();
        for (int i = 0; i < trace.length; i++) {
            if (trace[i].getMethodName().equals("luaCalling")
                    && trace[i].getClassName().equals(Torvanel.class.getName())) {
                failure.setStackTrace(Arrays.copyOfRange(trace, i, trace.length));
                break;
            }
        }
        return failure;
    }

    /**
     * What {@link HandlerEntry#call} throws when no handler is registered under the id, which
     * {@link #call(String, HandlerEntry, String, byte[])} turns into its failure: thrown and
     * caught here only, so it has no stack trace.
     */
    static final NoHandler NO_HANDLER = new NoHandler();

    static final class NoHandler extends Exception {
        private static final long serialVersionUID = 1L;

        NoHandler() {
        }

        @Override
        public synchronized Throwable fillInStackTrace() {
            return this;
        }
    }

    /**
     * Answers the request with the entry's results under {@code call}, or fails it with their
     * failure text. A VirtualMachineError fails the request, then is thrown on.
     */
    static void answerWithCall(HandlerEntry entry, String id, byte[] params, long handle) {
        callFailure = null;
        byte[] results;
        try {
            results = call(REQUEST, entry, id, params);
        } catch (VirtualMachineError fatal) {
            requestFailed = true;
            answerQuietly(id, handle, true, Torvanel.requestFailureBlock(id, takeCallFailure()));
            throw fatal;
        }
        if (results != null) {
            answerQuietly(id, handle, false, results);
        } else {
            requestFailed = true;
            answerQuietly(id, handle, true, Torvanel.requestFailureBlock(id, takeCallFailure()));
        }
    }

    /** Fails the request with the failure's text if it is still open, and reports it then. */
    static void failRequest(String id, long handle, Throwable failure) {
        boolean failed;
        try {
            failed = Torvanel.answer(handle, true,
                    Torvanel.requestFailureBlock(id, failure.toString()));
        } catch (RuntimeException notQueued) {
            report(REQUEST, id, notQueued);
            return;
        }
        if (failed) {
            requestFailed = true;
            report(REQUEST, id, failure);
        }
    }

    /** Answers the request; a reply that the native side cannot queue is reported. */
    private static void answerQuietly(String id, long handle, boolean failed, byte[] block) {
        try {
            Torvanel.answer(handle, failed, block);
        } catch (RuntimeException notQueued) {
            report(REQUEST, id, notQueued);
        }
    }

    /**
     * Hands the failure to the error listener; {@code function} names what failed for the
     * default listener's log line (null for the shutdown report).
     */
    static void report(String function, String id, Throwable error) {
        try {
            Torvanel.ErrorListener listener = Torvanel.errorListener;
            if (listener == null) {
                DefaultErrorListener.log(function, id, error);
            } else {
                listener.onError(id, error);
            }
        } catch (Throwable ignored) {
            // A failing listener must not change what the script sees.
        }
    }
}
