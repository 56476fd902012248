package com.quendrel.lumivane;

import java.util.ArrayList;
import java.util.List;

/**
 * One attempt to load the module: the places tried, one entry each; the cause that the error
 * names first (the latest failure of a module that was found, else that none was found); and
 * the DEBUG records of what the loader did, handed to {@link LoaderLog} once the attempt is over.
 */
final class Attempts {
    private final List<String> tried = new ArrayList<>();
    private final List<String> records = new ArrayList<>();
    private String cause;
    /** Whether the latest place tried held a file that another class loader of this JVM has loaded. */
    boolean lastHeldByOtherLoader;

    /** A place tried, and the cause of its failure if it names one (null: it only had no module). */
    void add(String place, String causeOfFailure) {
        tried.add(place);
        lastHeldByOtherLoader = false;
        if (causeOfFailure != null) {
            cause = causeOfFailure;
        }
    }

    void cause(String causeOfFailure) {
        cause = causeOfFailure;
    }

    void causeUnlessKnown(String causeOfFailure) {
        if (cause == null) {
            cause = causeOfFailure;
        }
    }

    void debug(String record) {
        records.add(record);
    }

    /** Logs the attempt's records, where the application's logging shows them. */
    void log() {
        LoaderLog.debug(records);
    }

    /** The error for the attempt: the cause first, then every place tried. */
    UnsatisfiedLinkError failure(Throwable e) {
        String platform = NativeLibrary.platform() + " (" + System.getProperty("os.name") + ", "
                + System.getProperty("os.arch") + ")";
        StringBuilder message = new StringBuilder("cannot load ").append(NativeLibrary.MODULE_NAME).append(' ')
                .append(NativeLibrary.VERSION).append(" for ").append(platform).append(": ")
                .append(cause != null ? cause : "no module found").append('.');
        if (!tried.isEmpty()) {
            message.append(" Tried ").append(String.join("; ", tried));
        }
        UnsatisfiedLinkError error = new UnsatisfiedLinkError(message.toString());
        if (e != null) {
            error.initCause(e);
        }
        debug(message.toString());
        return error;
    }
}
