package com.quendrel.lumivane;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Locale;

/**
 * Loads the native module {@value #MODULE_NAME} once per class loader.
 *
 * <p>{@link #load()} tries, in this order: the file named by the system property
 * {@value #PATH_PROPERTY} (and nothing else when it is set, unless another class loader of this
 * JVM has loaded that file already); the module file in the runtime image's own library folder
 * ({@code lib/} under {@code java.home}, {@code bin\} on Windows), where a jlink or jpackage image
 * keeps native code; the module file on {@code java.library.path}, so that an application may
 * ship its own copy; and the copy inside the jar, at {@code native/<os>-<arch>/<file name>} (for
 * example {@code native/linux-x86_64/liblmvnative.so}), which is extracted into a private
 * temporary file and loaded from there. A file found in place is loaded where it is.
 *
 * <p>Before it loads a file, the loader reads its header and the version it names. A module of
 * another operating system or processor, a truncated or foreign file, a folder, a module whose
 * version is not {@link #VERSION}, or a file that is no lmvnative module, is not loaded: in the
 * runtime image or on {@code java.library.path} it is passed over for the jar's copy, as is a
 * file that another class loader holds (the JVM lets only one class loader load a file).
 *
 * <p>The jar's copy is extracted into a fresh folder that only the current user may enter, under
 * {@code java.io.tmpdir} or the folder named by the system property {@value #EXTRACT_PROPERTY}
 * (made absolute), and removed again: at once where the system allows it, else at exit, and
 * else (a process that was killed, or Windows, which keeps a loaded module's file) by a later
 * run. That run removes only what it can prove is a leftover of this loader: a folder of exactly
 * the name the loader gives, of a process that no longer holds its lock file, holding nothing but
 * the lock file and the module; anything else is left as it is.
 *
 * <p>When nothing loads, the {@link UnsatisfiedLinkError} states the cause in its first sentence
 * (native access denied by the JVM, with the option that enables it; a folder on a file system
 * mounted {@code noexec}; a folder that cannot be written; a module of another platform or
 * version, a truncated or foreign file; no module for the platform, with the platforms the jar
 * carries; a system whose C library is musl), with the remedy, then every place that was tried.
 * A failed load leaves nothing behind: a later call of {@link #load()} tries again.
 *
 * <p>The places passed over, the one loaded from and the extraction folder are logged at
 * {@code DEBUG} through {@link System.Logger} (the logger named after this class), when the
 * application has set up logging before the load: {@code java.util.logging} configured by its
 * {@code java.util.logging.config.file} or {@code java.util.logging.config.class} property or in
 * the application's own code, a {@link System.LoggerFinder} of its own (on the class path or the
 * module path), or, in a runtime without {@code java.logging}, {@code jdk.system.logger.level}.
 * Otherwise nothing is logged, and the logging system is not started for it.
 *
 * <p>An application that ships the module elsewhere calls {@link #load(Path)} before it first
 * uses {@link LmvNativeMethods}.
 */
public final class NativeLibrary {
    /** The module name: {@code liblmvnative.so}, {@code lmvnative.dll}, {@code liblmvnative.dylib}. */
    public static final String MODULE_NAME = "lmvnative";
    /** System property naming an explicit module file. */
    public static final String PATH_PROPERTY = "lumivane.lmvnative.path";
    /** System property naming the folder in which the module from the jar is extracted. */
    public static final String EXTRACT_PROPERTY = "lumivane.lmvnative.tmpdir";
    /** The version of these classes, which a module file must carry to be loaded. */
    public static final String VERSION = BuildVersion.VERSION;

    private static String loadedFrom;

    private NativeLibrary() {}

    /**
     * Loads the module from {@value #PATH_PROPERTY} if set, else from the runtime image's library
     * folder, else from {@code java.library.path}, else from the jar; does nothing if already
     * loaded. After a failure, a later call tries again.
     *
     * @throws UnsatisfiedLinkError if no module loads; its message names the cause and every place tried
     */
    public static synchronized void load() {
        if (loadedFrom != null) {
            return;
        }
        Attempts attempts = new Attempts();
        try {
            loadedFrom = ModuleSearch.loadFirstFound(attempts);
        } catch (RuntimeException e) {
            // A property that names no valid path, or anything else unforeseen: the class that
            // loads the module must stay usable.
            attempts.causeUnlessKnown(String.valueOf(e));
            throw attempts.failure(e);
        } finally {
            attempts.log();
        }
    }

    /**
     * Loads the module from an explicit file; does nothing if that file is already loaded.
     *
     * @param file the module file, for example {@code liblmvnative.so}
     * @throws IllegalStateException if the module is already loaded from elsewhere
     * @throws UnsatisfiedLinkError if there is no such file, it is not a module of this platform
     *     and version, or it does not load
     */
    public static synchronized void load(Path file) {
        Path absolute = file.toAbsolutePath().normalize();
        if (absolute.toString().equals(loadedFrom)) {
            return;
        }
        if (loadedFrom != null) {
            throw new IllegalStateException(MODULE_NAME + " is already loaded from " + loadedFrom);
        }
        Attempts attempts = new Attempts();
        try {
            NativeAccess.check(attempts);
            if (!ModuleSearch.loadFile(absolute, "load(Path)", attempts)) {
                throw attempts.failure(null);
            }
            loadedFrom = absolute.toString();
        } finally {
            attempts.log();
        }
    }

    /**
     * Where the module was loaded from: the file loaded, however it was found (the file given,
     * or found in the runtime image or on {@code java.library.path}), or the temporary file
     * extracted from the jar followed by the jar resource, for example {@code
     * /tmp/lmvnative-4242-0000a1b2c3d4e5f6/liblmvnative.so (extracted from
     * jar:file:/opt/app/lmvnative-0.1.0.jar!/native/linux-x86_64/liblmvnative.so)}; null if not
     * loaded.
     *
     * @return the place, or null
     */
    public static synchronized String loadedFrom() {
        return loadedFrom;
    }

    /**
     * The platform folder of this JVM, {@code <os>-<arch>}, for example {@code linux-x86_64}.
     *
     * @return the folder's name
     */
    public static String platform() {
        String os = System.getProperty("os.name", "unknown").toLowerCase(Locale.ROOT);
        if (os.startsWith("windows")) {
            os = "windows";
        } else if (os.startsWith("mac") || os.startsWith("darwin")) {
            os = "macos";
        } else {
            os = keep(os, false);
        }
        String arch = System.getProperty("os.arch", "unknown").toLowerCase(Locale.ROOT);
        switch (arch) {
            case "amd64":
            case "x86_64":
            case "x86-64":
                arch = "x86_64";
                break;
            case "aarch64":
            case "arm64":
                arch = "aarch64";
                break;
            case "x86":
            case "i386":
            case "i486":
            case "i586":
            case "i686":
                arch = "x86";
                break;
            default:
                arch = keep(arch, true);
        }
        return os + "-" + arch;
    }

    // The letters and digits of a name (and underscores where allowed).
    private static String keep(String name, boolean underscore) {
        StringBuilder kept = new StringBuilder(name.length());
        for (int k = 0; k < name.length(); k++) {
            char c = name.charAt(k);
            if (c >= 'a' && c <= 'z' || c >= '0' && c <= '9' || underscore && c == '_') {
                kept.append(c);
            }
        }
        return kept.toString();
    }

    /**
     * The resource path of the module inside the jar for this JVM's platform.
     *
     * @return the path, for example {@code native/linux-x86_64/liblmvnative.so}
     */
    public static String resourcePath() {
        return "native/" + platform() + "/" + System.mapLibraryName(MODULE_NAME);
    }

    /**
     * The version that a module file names, read from the file without loading it.
     *
     * @param file a module file
     * @return its version, or null if the file names none (it is no lmvnative module, or one
     *     built before modules carried their version)
     * @throws IOException if the file cannot be read
     */
    public static String moduleVersion(Path file) throws IOException {
        if (Files.size(file) > ModuleFile.MAX_BYTES) {
            return null;
        }
        return ModuleFile.version(file);
    }
}
