package torvanel.bench;

import com.vantrixstudio.android.plugins.torvanel.Torvanel;

/**
 * A tracer that does nothing with its sections: what a set tracer costs a crossing besides
 * the tracer's own work (the sections' names, the calls through the interface).
 */
public final class NoOpTracer implements Torvanel.Tracer {
    private static final NoOpTracer INSTANCE = new NoOpTracer();

    private NoOpTracer() {
    }

    /** Sets this tracer ({@code on}) or none. */
    public static void set(boolean on) {
        Torvanel.setTracer(on ? INSTANCE : null);
    }

    @Override
    public void beginSection(String name) {
    }

    @Override
    public void endSection() {
    }
}
