package com.quendrel.lumivane.probe;

import com.quendrel.lumivane.NativeLibrary;
import java.util.logging.ConsoleHandler;
import java.util.logging.Level;
import java.util.logging.Logger;

/**
 * Started in a fresh JVM by the loader's logging tests: loads the module and prints where from.
 * With {@code code}, it first configures {@code java.util.logging} in its own code, as an
 * application may: FINE records of the loggers under {@code com.quendrel.lumivane} go to a console
 * handler.
 */
public final class LoggingProbe {
    private LoggingProbe() {}

    public static void main(String[] args) {
        if (args.length > 0 && args[0].equals("code")) {
            InCode.configure();
        }
        NativeLibrary.load();
        System.out.println("loaded " + NativeLibrary.loadedFrom());
    }

    // Apart, so that a runtime without java.logging never links it.
    private static final class InCode {
        // Held, since java.util.logging keeps only weak references to its loggers.
        private static Logger configured;

        static void configure() {
            configured = Logger.getLogger("com.quendrel.lumivane");
            configured.setLevel(Level.FINE);
            ConsoleHandler handler = new ConsoleHandler();
            handler.setLevel(Level.ALL);
            configured.addHandler(handler);
        }
    }
}
