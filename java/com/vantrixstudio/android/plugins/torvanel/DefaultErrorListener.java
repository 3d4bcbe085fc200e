package com.vantrixstudio.android.plugins.torvanel;

import java.io.PrintWriter;
import java.io.StringWriter;

/**
 * The default error listener: one warning per failure, naming what failed, with the stack
 * trace; the shutdown report as its message alone.
 */
final class DefaultErrorListener implements Torvanel.ErrorListener {
    @Override
    public void onError(String id, Throwable error) {
        log(Torvanel.CALL_JAVA, id, error);
    }

    void log(String function, String id, Throwable error) {
        if (function == null) {
            String message = error.getMessage();
            if (!AndroidLog.warn(message, null)) {
                StandardStreams.println(StandardStreams.err, Torvanel.LOG_TAG + ": " + message);
            }
            return;
        }
        String message = function + "(" + Torvanel.quoted(id) + ") failed";
        if (!AndroidLog.warn(message, error)) {
            StringWriter trace = new StringWriter();
            PrintWriter writer = new PrintWriter(trace);
            error.printStackTrace(writer);
            writer.flush();
            String text = trace.toString();
            if (text.endsWith("\n")) {
                text = text.substring(0, text.length() - 1);
            }
            StandardStreams.println(StandardStreams.err,
                    Torvanel.LOG_TAG + ": " + message + ": " + text);
        }
    }
}
