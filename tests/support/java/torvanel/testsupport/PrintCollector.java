package torvanel.testsupport;

import com.vantrixstudio.android.plugins.torvanel.Torvanel;
import java.util.ArrayList;
import java.util.List;

/**
 * A print sink for the native tests: collects the texts until {@link #close()}, after which
 * every text makes it throw an IllegalStateException (a throwing sink).
 */
public final class PrintCollector implements Torvanel.PrintSink {
    private final List<String> texts = new ArrayList<>();
    private boolean closed;

    @Override
    public synchronized void print(String text) {
        if (closed) {
            throw new IllegalStateException("the print collector is closed");
        }
        texts.add(text);
    }

    /** Stops collecting; returns the texts collected so far. */
    public synchronized Object[] close() {
        closed = true;
        return texts.toArray();
    }
}
