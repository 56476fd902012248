package com.quendrel.lumivane;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import java.nio.file.Files;
import java.nio.file.Path;
import java.util.List;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/**
 * What the loader says when the module cannot be loaded, in fresh JVMs: the cause first, with
 * the remedy, for a folder mounted noexec, a folder that cannot be written, a module of another
 * version or a foreign file; and a later call that succeeds once the cause is gone.
 */
class LoaderFailureTest {
    private static final String TMPDIR_HINT = "set -Dlumivane.lmvnative.tmpdir to a folder";

    @TempDir
    Path folder;

    private ToolFiles.Run fromJar(String extractTo) throws Exception {
        return LoaderFiles.probe(folder, JarLoadProbe.class, List.of("-Djava.io.tmpdir=" + extractTo),
                List.of(ToolFiles.fullJar(), LoaderFiles.testsJar()));
    }

    private static String cause(ToolFiles.Run run) {
        assertEquals(3, run.status, run.toString());
        String error = LoaderFiles.line(run, "error ");
        String prefix = "error cannot load lmvnative " + NativeLibrary.VERSION + " for " + NativeLibrary.platform();
        assertTrue(error.startsWith(prefix), error);
        return error.substring(error.indexOf("): ") + 3);
    }

    @Test
    void aFolderMountedNoexecIsNamedWithTheRemedy() throws Exception {
        // A user-mode emulator (qemu-aarch64) maps a module's code as data and translates it, so
        // noexec does not stop it from loading there.
        String emulator = System.getProperty("lumivane.test.emulator");
        assumeTrue(emulator == null, () -> "noexec does not apply under " + emulator);
        Path noexec = LoaderFiles.mountTmpfs(folder.resolve("noexec"), "noexec");
        try {
            String cause = cause(fromJar(noexec.toString()));
            assertTrue(cause.startsWith(noexec + " is on a file system mounted noexec, from which no module can be loaded; "
                    + "set -Dlumivane.lmvnative.tmpdir to a folder on another file system. Tried "), cause);
            assertTrue(cause.contains("failed to map segment"), cause);
            try (var left = Files.list(noexec)) {
                assertEquals(0, left.count(), "the failed extraction is removed");
            }
        } finally {
            LoaderFiles.unmount(noexec);
        }
    }

    @Test
    void aFolderThatCannotBeWrittenIsNamedWithTheRemedy() throws Exception {
        Path readOnly = LoaderFiles.mountTmpfs(folder.resolve("read-only"), "ro");
        try {
            String cause = cause(fromJar(readOnly.toString()));
            assertTrue(cause.startsWith("cannot write to the folder " + readOnly + " (java.io.tmpdir): Read-only file system; "
                    + TMPDIR_HINT + " where this user may write and run programs. Tried "), cause);
        } finally {
            LoaderFiles.unmount(readOnly);
        }
    }

    @Test
    void aFolderThatDoesNotExistIsNamedWithTheRemedy() throws Exception {
        Path missing = folder.resolve("missing");
        String cause = cause(fromJar(missing.toString()));
        assertTrue(cause.startsWith("the folder " + missing + " (java.io.tmpdir) does not exist; " + TMPDIR_HINT), cause);
    }

    // On java.library.path, a module of another version, or a file that names none, is passed
    // over for the jar's copy; with no jar copy, the error names it.
    @Test
    void aModuleOfAnotherVersionOnJavaLibraryPathGivesWayToTheJarsCopy() throws Exception {
        Path stale = LoaderFiles.moduleOfAnotherVersion(folder.resolve("stale"));
        List<String> options = List.of("-Djava.library.path=" + stale.getParent(), "-Djava.io.tmpdir=" + folder);

        ToolFiles.Run withJar = LoaderFiles.probe(folder, JarLoadProbe.class, options,
                List.of(ToolFiles.fullJar(), LoaderFiles.testsJar())).assertSucceeded();
        assertTrue(LoaderFiles.line(withJar, "loaded ").contains("(extracted from jar:"), withJar.toString());

        String cause = cause(LoaderFiles.probe(folder, JarLoadProbe.class, options,
                List.of(LoaderFiles.classesJar(), LoaderFiles.testsJar())));
        assertTrue(cause.startsWith(stale + " is lmvnative " + LoaderFiles.anotherVersion() + ", the classes are "
                + NativeLibrary.VERSION + "; remove or replace it. Tried "), cause);
    }

    @Test
    void aForeignFileNamedLikeTheModuleIsRefused() throws Exception {
        Path foreign = Files.createDirectory(folder.resolve("foreign")).resolve(System.mapLibraryName("lmvnative"));
        Files.write(foreign, new byte[4096]);
        for (List<String> options : List.of(List.of("-Djava.library.path=" + foreign.getParent()),
                List.of("-Dlumivane.lmvnative.path=" + foreign))) {
            String cause = cause(LoaderFiles.probe(folder, JarLoadProbe.class, options,
                    List.of(LoaderFiles.classesJar(), LoaderFiles.testsJar())));
            assertTrue(cause.startsWith(foreign + " names no lmvnative version: it is a foreign module, or one older than "
                    + NativeLibrary.VERSION + "; remove or replace it"), options + ": " + cause);
        }
    }

    // An explicit module file of another version is refused even when the jar has a copy: the
    // property names the one file to use.
    @Test
    void anExplicitModuleOfAnotherVersionIsRefused() throws Exception {
        Path stale = LoaderFiles.moduleOfAnotherVersion(folder.resolve("stale"));
        String cause = cause(LoaderFiles.probe(folder, JarLoadProbe.class, List.of("-Dlumivane.lmvnative.path=" + stale),
                List.of(ToolFiles.fullJar(), LoaderFiles.testsJar())));
        assertTrue(cause.startsWith(stale + " is lmvnative " + LoaderFiles.anotherVersion()), cause);
    }

    // The first load fails (its extraction folder does not exist); the class stays usable, and
    // once the folder is one that exists, the next load and the call succeed.
    @Test
    void aLaterCallSucceedsAfterAFailedLoad() throws Exception {
        Path extractTo = Files.createDirectory(folder.resolve("extract"));
        ToolFiles.Run run = LoaderFiles.probe(folder, JarLoadProbe.class, List.of("-Djava.io.tmpdir=" + folder.resolve("missing")),
                List.of(ToolFiles.fullJar(), LoaderFiles.testsJar()), "retry", extractTo.toString()).assertSucceeded();
        assertTrue(run.out.contains("first call UnsatisfiedLinkError\n"), run.toString());
        assertTrue(LoaderFiles.line(run, "second load ").contains("does not exist"), run.toString());
        assertTrue(run.out.contains("shift 2 0\n"), run.toString());
        assertTrue(LoaderFiles.line(run, "loaded ").startsWith("loaded " + extractTo), run.toString());
    }
}
