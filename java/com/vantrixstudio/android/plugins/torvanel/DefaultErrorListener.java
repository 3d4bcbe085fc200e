package com.vantrixstudio.android.plugins.torvanel;

import java.io.PrintWriter;
import java.io.StringWriter;

/**
 * What hears the failures when no error listener is set: one warning per failure, naming what
 * failed, with the stack trace; the shutdown report as its message alone.
 */
final class DefaultErrorListener {
    private DefaultErrorListener() {
    }

    /** Logs the failure; {@code function} names what failed, null for the shutdown report. */
    static void log(String function, String id, Throwable error) {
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
