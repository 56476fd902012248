package com.quendrel.lumivane;

import java.io.File;
import java.io.IOException;
import java.nio.channels.FileChannel;
import java.nio.file.InvalidPathException;
import java.nio.file.Path;

/**
 * The places where the module is looked for, in {@link NativeLibrary}'s order, and the load from
 * each: the file that {@value NativeLibrary#PATH_PROPERTY} names (only that, unless another class
 * loader holds it), the runtime image's folder of native code, {@code java.library.path}, and the
 * jar's copy, extracted into a private folder. Each place tried, and why it gave no module, goes
 * into the attempt.
 */
final class ModuleSearch {
    private static final String RUNTIME_IMAGE = "runtime image";
    private static final String LIBRARY_PATH = "java.library.path";

    private ModuleSearch() {}

    /** Loads the first module found; returns where it came from, or throws the attempt's error. */
    static String loadFirstFound(Attempts attempts) {
        NativeAccess.check(attempts);
        String explicit = System.getProperty(NativeLibrary.PATH_PROPERTY);
        if (explicit != null && !explicit.isEmpty()) {
            Path file = absolute(explicit, attempts);
            if (loadFile(file, NativeLibrary.PATH_PROPERTY, attempts)) {
                return file.toString();
            }
            if (!attempts.lastHeldByOtherLoader) {
                throw attempts.failure(null);
            }
        } else {
            Path inImage = inRuntimeImage();
            if (inImage != null && inImage.toFile().exists()) {
                if (loadFile(inImage, RUNTIME_IMAGE, attempts)) {
                    return inImage.toString();
                }
            } else if (inImage != null) {
                attempts.add(RUNTIME_IMAGE + ": " + inImage + " (absent)", null);
            }
            Path onLibraryPath = findOnLibraryPath(attempts);
            if (onLibraryPath != null && loadFile(onLibraryPath, LIBRARY_PATH, attempts)) {
                return onLibraryPath.toString();
            }
        }
        return loadFromJar(attempts);
    }

    /**
     * Checks what a module file is and loads it; source names the place, for the error. On
     * failure, records the cause in attempts and returns false.
     */
    static boolean loadFile(Path file, String source, Attempts attempts) {
        String refused = ModuleDiagnosis.refusal(file);
        if (refused != null) {
            attempts.add(source + ": " + file + " (" + refused + ")", file + " " + refused + ModuleDiagnosis.remedy(refused, source));
            attempts.debug("passed over " + file + " (" + source + "): " + refused);
            return false;
        }
        try {
            System.load(file.toString());
        } catch (UnsatisfiedLinkError e) {
            String message = String.valueOf(e.getMessage());
            attempts.add(source + ": " + file + " (" + message + ")", ModuleDiagnosis.loadFailure(file, message));
            attempts.debug("passed over " + file + " (" + source + "): " + message);
            attempts.lastHeldByOtherLoader = ModuleDiagnosis.heldByOtherLoader(message);
            return false;
        } catch (IllegalCallerException e) {
            throw NativeAccess.denied(attempts, e);
        }
        attempts.debug("loaded " + file + " (" + source + ")");
        return true;
    }

    private static Path absolute(String path, Attempts attempts) {
        try {
            return Path.of(path).toAbsolutePath().normalize();
        } catch (InvalidPathException e) {
            String property = NativeLibrary.PATH_PROPERTY;
            attempts.add(property + ": " + path + " (" + e.getMessage() + ")", property + " names no valid path: " + e.getMessage());
            throw attempts.failure(e);
        }
    }

    // The module file in the runtime image's own folder of native code, where jlink puts the
    // libraries of a jmod; null if java.home is not set.
    private static Path inRuntimeImage() {
        String home = System.getProperty("java.home");
        if (home == null || home.isEmpty()) {
            return null;
        }
        try {
            String folder = NativeLibrary.platform().startsWith("windows") ? "bin" : "lib";
            return Path.of(home, folder, System.mapLibraryName(NativeLibrary.MODULE_NAME)).toAbsolutePath().normalize();
        } catch (InvalidPathException e) {
            return null;
        }
    }

    // The first file named like the module in the folders of java.library.path, which the JVM's
    // own search would load; null (with the folders recorded) if there is none.
    private static Path findOnLibraryPath(Attempts attempts) {
        String fileName = System.mapLibraryName(NativeLibrary.MODULE_NAME);
        String path = System.getProperty(LIBRARY_PATH, "");
        StringBuilder absent = new StringBuilder();
        int start = 0;
        while (start <= path.length()) {
            int end = path.indexOf(File.pathSeparatorChar, start);
            if (end < 0) {
                end = path.length();
            }
            String folder = path.substring(start, end);
            start = end + 1;
            if (folder.isEmpty()) {
                continue;
            }
            Path candidate;
            try {
                candidate = Path.of(folder).toAbsolutePath().normalize().resolve(fileName);
            } catch (InvalidPathException e) {
                continue;
            }
            if (candidate.toFile().exists()) {
                return candidate;
            }
            absent.append(absent.length() == 0 ? "" : ", ").append(candidate).append(" (absent)");
        }
        attempts.add(LIBRARY_PATH + ": " + (absent.length() == 0 ? "empty" : absent.toString()), null);
        return null;
    }

    private static String loadFromJar(Attempts attempts) {
        String resource = NativeLibrary.resourcePath();
        String codeSource = JarResource.codeSource();
        JarResource source;
        try {
            source = JarResource.find(resource);
        } catch (IOException e) {
            attempts.add("resource " + resource + " in " + codeSource + ": " + e, "cannot read " + codeSource + ": " + e);
            throw attempts.failure(e);
        }
        if (source == null) {
            attempts.add("resource " + resource + ": not in " + codeSource, null);
            attempts.causeUnlessKnown("no module for " + NativeLibrary.platform() + " in " + codeSource
                    + " nor elsewhere: " + JarResource.carried());
            throw attempts.failure(null);
        }
        try {
            return extractAndLoad(source, resource, attempts);
        } finally {
            source.close();
        }
    }

    // Copies the jar's module into a new private folder (after removing the leftovers of earlier
    // runs), checks the copy, loads it and removes what the system lets go.
    private static String extractAndLoad(JarResource source, String resource, Attempts attempts) {
        Path base = ExtractionFolders.base();
        for (Path removed : ExtractionFolders.removeLeftovers(base)) {
            attempts.debug("removed " + removed + ", left by an earlier run");
        }
        Path folder = null;
        Path module = null;
        FileChannel lock = null;
        try {
            folder = ExtractionFolders.create(base);
            attempts.debug("extracting " + source.name + " into " + folder);
            lock = ExtractionFolders.lock(folder);
            module = folder.resolve(System.mapLibraryName(NativeLibrary.MODULE_NAME));
            source.copyTo(module);
            String refused = ModuleDiagnosis.refusal(module);
            if (refused != null) {
                throw new IOException("the copy of " + source.name + " " + refused);
            }
            System.load(module.toString());
            String loaded = module + " (extracted from " + source.name + ")";
            attempts.debug("loaded " + loaded);
            ExtractionFolders.releaseAfterLoad(folder, module, lock);
            return loaded;
        } catch (IOException | UnsatisfiedLinkError | RuntimeException e) {
            ExtractionFolders.discard(folder, module, lock);
            if (e instanceof IllegalCallerException) {
                throw NativeAccess.denied(attempts, (IllegalCallerException) e);
            }
            String where = folder != null ? folder.toString() : base.toString();
            attempts.add("resource " + resource + " in " + JarResource.codeSource() + " extracted into " + where + ": "
                    + e.getMessage(), ModuleDiagnosis.extractionFailure(base, folder, e));
            throw attempts.failure(e);
        }
    }
}
