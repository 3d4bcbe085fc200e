package com.vantrixstudio.android.plugins.torvanel;

import java.io.BufferedOutputStream;
import java.io.FileDescriptor;
import java.io.FileOutputStream;
import java.io.OutputStream;
import java.io.PrintStream;
import java.io.UnsupportedEncodingException;

/**
 * The standard streams of the process as UTF-8 print streams, each line written and
 * flushed at once, so that it is not lost when the process ends without closing them and
 * interleaves cleanly with native output. Package-private so that tests can redirect them.
 */
final class StandardStreams {
    private StandardStreams() {
    }

    static volatile PrintStream out = open(new FileOutputStream(FileDescriptor.out));
    static volatile PrintStream err = open(new FileOutputStream(FileDescriptor.err));

    static PrintStream open(OutputStream stream) {
        // The charset-name constructor: the Charset one is missing from older Android
        // runtimes.
        try {
            return new PrintStream(new BufferedOutputStream(stream, 8192), false, "UTF-8");
        } catch (UnsupportedEncodingException e) {
            throw new IllegalStateException("UTF-8 is not supported", e);
        }
    }

    static void println(PrintStream stream, String text) {
        synchronized (stream) {
            stream.print(text + "\n");
            stream.flush();
        }
    }
}
