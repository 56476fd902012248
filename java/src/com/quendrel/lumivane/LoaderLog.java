package com.quendrel.lumivane;

import java.io.File;
import java.io.IOException;
import java.lang.module.ModuleDescriptor;
import java.util.List;
import java.util.Optional;
import java.util.zip.ZipFile;

/**
 * The loader's DEBUG records, through {@link System.Logger} (the logger named after
 * {@link NativeLibrary}), where the application has set up logging that may show them.
 *
 * <p>Asking {@code System.getLogger} in a JVM whose application uses no logging starts
 * {@code java.util.logging} for nothing (about 14 ms in a fresh JVM, more than the load itself,
 * and its default level, INFO, shows no DEBUG record). So the logger is asked only when one of
 * these says that logging is set up:
 * <ul>
 * <li>{@code java.util.logging} configured by a file or a class
 *     ({@code java.util.logging.config.file}, {@code java.util.logging.config.class});
 * <li>{@code java.util.logging} started already: the application configured it in its own code
 *     before the load (its {@code LogManager} has made the root logger the parent of the global
 *     logger);
 * <li>a {@link System.LoggerFinder} of the application's, the bridge to another logging
 *     framework: provided by a module of the boot layer, or named in
 *     {@code META-INF/services/java.lang.System$LoggerFinder} on the class path;
 * <li>{@code jdk.system.logger.level}, the level of the JDK's own console logger in a runtime
 *     without {@code java.logging} (a jlink image).
 * </ul>
 */
final class LoaderLog {
    private static final String FINDER_SERVICE = "java.lang.System$LoggerFinder";

    private LoaderLog() {}

    static void debug(List<String> records) {
        if (records.isEmpty() || !loggingSetUp()) {
            return;
        }
        System.Logger logger = System.getLogger(NativeLibrary.class.getName());
        if (logger.isLoggable(System.Logger.Level.DEBUG)) {
            for (String record : records) {
                logger.log(System.Logger.Level.DEBUG, record);
            }
        }
    }

    // The cheap tests first: properties, the JVM's table of packages, the boot layer; the class
    // path last.
    static boolean loggingSetUp() {
        return System.getProperty("java.util.logging.config.file") != null
                || System.getProperty("java.util.logging.config.class") != null
                || System.getProperty("jdk.system.logger.level") != null
                || javaUtilLoggingInUse()
                || finderInBootLayer()
                || finderOnClassPath();
    }

    // Whether this runtime has java.logging, these classes read it, and its LogManager has
    // started. (The table of the JVM's packages is no guide: a class data sharing archive marks
    // java.util.logging as loaded from the start.)
    private static boolean javaUtilLoggingInUse() {
        Optional<Module> logging = ModuleLayer.boot().findModule("java.logging");
        return logging.isPresent() && NativeLibrary.class.getModule().canRead(logging.get())
                && JavaUtilLogging.started();
    }

    // Apart, so that a runtime without java.logging never links it.
    private static final class JavaUtilLogging {
        // The global logger is made without starting the LogManager; the LogManager, when it
        // starts, makes the root logger its parent.
        @SuppressWarnings("deprecation")
        static boolean started() {
            return java.util.logging.Logger.global.getParent() != null;
        }
    }

    private static boolean finderInBootLayer() {
        for (Module module : ModuleLayer.boot().modules()) {
            for (ModuleDescriptor.Provides provides : module.getDescriptor().provides()) {
                if (provides.service().equals(FINDER_SERVICE)) {
                    return true;
                }
            }
        }
        return false;
    }

    // Each jar and folder of java.class.path, where the system class loader, which the JDK asks
    // for a LoggerFinder, looks. (The class loader itself would first open the runtime image to
    // search every module.)
    private static boolean finderOnClassPath() {
        String path = System.getProperty("java.class.path", "");
        String service = "META-INF/services/" + FINDER_SERVICE;
        int start = 0;
        while (start < path.length()) {
            int end = path.indexOf(File.pathSeparatorChar, start);
            if (end < 0) {
                end = path.length();
            }
            if (end > start && names(new File(path.substring(start, end)), service)) {
                return true;
            }
            start = end + 1;
        }
        return false;
    }

    // Whether a jar or folder holds the entry.
    private static boolean names(File entry, String name) {
        if (entry.isDirectory()) {
            return new File(entry, name).isFile();
        }
        if (!entry.isFile()) {
            return false;
        }
        try (ZipFile jar = new ZipFile(entry)) {
            return jar.getEntry(name) != null;
        } catch (IOException e) {
            return false;  // no jar: the class loader finds nothing there either
        }
    }
}
