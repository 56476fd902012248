package com.quendrel.lumivane;

import java.nio.file.Files;
import java.nio.file.Path;

/**
 * Loads the native module {@value #MODULE_NAME} once per class loader.
 *
 * <p>By default the module is looked up by name on {@code java.library.path}. An application
 * that ships the module elsewhere calls {@link #load(Path)} before it first uses
 * {@link LmvNativeMethods}, or sets the system property {@value #PATH_PROPERTY} to the file.
 */
public final class NativeLibrary {
    /** The module name: {@code liblmvnative.so}, {@code lmvnative.dll}, {@code liblmvnative.dylib}. */
    public static final String MODULE_NAME = "lmvnative";
    /** System property naming an explicit module file. */
    public static final String PATH_PROPERTY = "lumivane.lmvnative.path";

    private static String loadedFrom;

    private NativeLibrary() {}

    /** Loads the module from {@value #PATH_PROPERTY} if set, else by name; does nothing if already loaded. */
    public static synchronized void load() {
        if (loadedFrom != null) {
            return;
        }
        String explicit = System.getProperty(PATH_PROPERTY);
        if (explicit != null && !explicit.isEmpty()) {
            load(Path.of(explicit));
            return;
        }
        try {
            System.loadLibrary(MODULE_NAME);
        } catch (UnsatisfiedLinkError e) {
            throw failure("cannot load " + System.mapLibraryName(MODULE_NAME) + " from java.library.path="
                    + System.getProperty("java.library.path"), e);
        }
        loadedFrom = "java.library.path";
    }

    /** Loads the module from an explicit file; does nothing if that file is already loaded. */
    public static synchronized void load(Path file) {
        Path absolute = file.toAbsolutePath().normalize();
        if (absolute.toString().equals(loadedFrom)) {
            return;
        }
        if (loadedFrom != null) {
            throw new IllegalStateException(MODULE_NAME + " is already loaded from " + loadedFrom);
        }
        if (!Files.isRegularFile(absolute)) {
            throw failure("no native module at " + absolute, null);
        }
        try {
            System.load(absolute.toString());
        } catch (UnsatisfiedLinkError e) {
            throw failure("cannot load " + absolute, e);
        }
        loadedFrom = absolute.toString();
    }

    /** Where the module was loaded from ({@code java.library.path} or a file), or null if not loaded. */
    public static synchronized String loadedFrom() {
        return loadedFrom;
    }

    private static UnsatisfiedLinkError failure(String message, Throwable cause) {
        String platform = System.getProperty("os.name") + " " + System.getProperty("os.arch");
        UnsatisfiedLinkError error = new UnsatisfiedLinkError(MODULE_NAME + " on " + platform + ": " + message
                + (cause != null ? " (" + cause.getMessage() + ")" : ""));
        if (cause != null) {
            error.initCause(cause);
        }
        return error;
    }
}
