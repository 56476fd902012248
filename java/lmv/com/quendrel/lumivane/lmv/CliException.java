package com.quendrel.lumivane.lmv;

/** A failure that lmv reports on one line of standard error and turns into its exit code. */
final class CliException extends Exception {
    private static final long serialVersionUID = 1L;

    /** Exit code of a failed operation: unreadable or malformed input, a failed write. */
    static final int FAILED = 1;
    /** Exit code of a usage error: an unknown command or option, a malformed or out-of-range value. */
    static final int USAGE = 2;

    private final int exitCode;

    private CliException(int exitCode, String message) {
        super(message, null, false, false);
        this.exitCode = exitCode;
    }

    static CliException usage(String message) {
        return new CliException(USAGE, message);
    }

    static CliException failed(String message) {
        return new CliException(FAILED, message);
    }

    int exitCode() {
        return exitCode;
    }
}
