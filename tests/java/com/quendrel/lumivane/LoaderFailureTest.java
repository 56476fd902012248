package com.quendrel.lumivane;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/**
 * What the loader says when the module cannot be loaded, in fresh JVMs: the cause first, with
 * the remedy, for a folder mounted noexec, a folder that cannot be written, a module of another
 * version, platform or format, a truncated or foreign file, a folder, no module for the platform
 * (with those the jar carries) and a musl system; and a later call that succeeds once the cause
 * is gone.
 */
class LoaderFailureTest {
    private static final String TMPDIR_HINT = "set -Dlumivane.lmvnative.tmpdir to a folder";

    @TempDir
    Path folder;

    private ToolFiles.Run fromJar(String extractTo) throws Exception {
        return LoaderFiles.probe(folder, JarLoadProbe.class, List.of("-Djava.io.tmpdir=" + extractTo),
                List.of(ToolFiles.libraryJar(), LoaderFiles.testsJar()));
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
                List.of(ToolFiles.libraryJar(), LoaderFiles.testsJar())).assertSucceeded();
        assertTrue(LoaderFiles.line(withJar, "loaded ").contains("(extracted from jar:"), withJar.toString());

        String cause = cause(LoaderFiles.probe(folder, JarLoadProbe.class, options,
                List.of(LoaderFiles.classesJar(), LoaderFiles.testsJar())));
        assertTrue(cause.startsWith(stale + " is lmvnative " + LoaderFiles.anotherVersion() + ", the classes are "
                + NativeLibrary.VERSION + "; remove or replace it. Tried "), cause);
    }

    // Each file that is no module for this JVM is named for what it is, read from its header,
    // with what this JVM needs; all through load(Path) in one JVM, whose failed loads leave
    // nothing behind for the next.
    @Test
    void aFileThatIsNoModuleForThisJvmIsNamedForWhatItIs() throws Exception {
        String platform = NativeLibrary.platform();
        boolean x86 = platform.endsWith("-x86_64");
        String otherArch = x86 ? "aarch64" : "x86_64";
        String needs = "; this JVM needs " + platform + ": use the module of native/" + platform + "/ in the release jar";
        String replace = "; remove or replace it";
        Path files = Files.createDirectory(folder.resolve("files"));
        long size = Files.size(LoaderFiles.builtModule());
        Path emptyFolder = Files.createDirectory(files.resolve("a-folder"));
        Map<Path, String> cases = new LinkedHashMap<>();
        cases.put(LoaderFiles.elfModule(files.resolve("elf"), x86 ? 183 : 62),
                "is an ELF module for linux-" + otherArch + needs);
        cases.put(LoaderFiles.peModule(files.resolve("dll"), 0x8664),
                "is a PE module (a Windows DLL) for windows-x86_64" + needs);
        cases.put(LoaderFiles.machOModule(files.resolve("dylib"), 0x0100000c),
                "is a Mach-O module for macos-aarch64" + needs);
        cases.put(LoaderFiles.universalMachO(files.resolve("universal"), 0x01000007, 0x0100000c),
                "is a universal Mach-O module for macos-x86_64 and macos-aarch64" + needs);
        cases.put(emptyFolder, "is a folder, not a module file: name the module file itself, for example "
                + emptyFolder.resolve(System.mapLibraryName("lmvnative")));
        cases.put(LoaderFiles.truncatedModule(files.resolve("truncated"), (int) (size / 2)),
                "is a truncated copy of an ELF module for " + platform + ": its headers describe " + size
                        + " bytes, the file has " + size / 2 + replace);
        cases.put(Files.write(files.resolve("zeros"), new byte[4096]),
                "is no native module: it has no ELF, PE or Mach-O header" + replace);
        cases.put(Files.write(files.resolve("empty"), new byte[0]), "is empty" + replace);
        cases.put(LoaderFiles.moduleWithoutVersion(files.resolve("unversioned")),
                "names no lmvnative version: it is a foreign module, or one older than " + NativeLibrary.VERSION + replace);
        cases.put(files.resolve("missing"), "does not exist: pass the module file (native/" + platform + "/"
                + System.mapLibraryName("lmvnative") + " of the release jar)");

        List<String> args = new ArrayList<>(List.of("files"));
        cases.keySet().forEach(file -> args.add(file.toString()));
        ToolFiles.Run run = LoaderFiles.probe(folder, JarLoadProbe.class, List.of(),
                List.of(LoaderFiles.classesJar(), LoaderFiles.testsJar()), args.toArray(new String[0])).assertSucceeded();
        int k = 1;
        for (Map.Entry<Path, String> expected : cases.entrySet()) {
            String error = LoaderFiles.line(run, "file " + k++ + " ");
            String prefix = "error cannot load lmvnative " + NativeLibrary.VERSION + " for " + platform + " (";
            assertTrue(error.contains(prefix), error);
            String cause = error.substring(error.indexOf("): ") + 3);
            assertTrue(cause.startsWith(expected.getKey() + " " + expected.getValue() + ". Tried load(Path): "
                    + expected.getKey() + " ("), cause);
        }
    }

    // The file that lumivane.lmvnative.path names is the one to load: a module for another
    // processor there is an error, even with the jar's copy at hand.
    @Test
    void anExplicitModuleOfAnotherProcessorIsNamedSo() throws Exception {
        String platform = NativeLibrary.platform();
        boolean x86 = platform.endsWith("-x86_64");
        Path elf = LoaderFiles.elfModule(folder.resolve(System.mapLibraryName("lmvnative")), x86 ? 183 : 62);
        String cause = cause(LoaderFiles.probe(folder, JarLoadProbe.class, List.of("-Dlumivane.lmvnative.path=" + elf),
                List.of(ToolFiles.libraryJar(), LoaderFiles.testsJar())));
        assertTrue(cause.startsWith(elf + " is an ELF module for linux-" + (x86 ? "aarch64" : "x86_64") + "; this JVM needs "
                + platform + ": "), cause);
    }

    // Without a module for the platform, the error names the platform detected and those that
    // the jar carries: none in the classes jar, the build's own in its jar (with a platform that
    // the jar does not carry set through os.name and os.arch), and every one in a jar of several.
    @Test
    void withoutAModuleForThePlatformTheErrorNamesThePlatformsTheJarCarries() throws Exception {
        String platform = NativeLibrary.platform();
        Path empty = Files.createDirectory(folder.resolve("empty"));
        List<String> noLibraryPath = List.of("-Djava.library.path=" + empty);

        String classesOnly = cause(LoaderFiles.probe(folder, JarLoadProbe.class, noLibraryPath,
                List.of(LoaderFiles.classesJar(), LoaderFiles.testsJar())));
        assertTrue(classesOnly.startsWith("no module for " + platform + " in file:" + LoaderFiles.classesJar()
                + " nor elsewhere: the jar carries no native module (it holds the classes alone: use the release jar, or"
                + " put the module on java.library.path). Tried "), classesOnly);

        List<String> mac = new ArrayList<>(noLibraryPath);
        mac.addAll(List.of("-Dos.name=Mac OS X", "-Dos.arch=aarch64"));
        ToolFiles.Run macRun = LoaderFiles.probe(folder, JarLoadProbe.class, mac, List.of(ToolFiles.libraryJar(), LoaderFiles.testsJar()));
        assertEquals(3, macRun.status, macRun.toString());
        String macError = LoaderFiles.line(macRun, "error ");
        assertTrue(macError.startsWith("error cannot load lmvnative " + NativeLibrary.VERSION + " for macos-aarch64 (Mac OS X,"
                + " aarch64): no module for macos-aarch64 in file:" + ToolFiles.libraryJar() + " nor elsewhere: the jar"
                + " carries modules for " + platform + ". Tried "), macError);

        String[] others = platform.equals("linux-aarch64") ? new String[] {"linux-x86_64", "windows-x86_64"}
                : new String[] {"linux-aarch64", "windows-x86_64"};
        Path several = LoaderFiles.jarWith(LoaderFiles.classesJar(), folder.resolve("several.jar"),
                "native/" + others[1] + "/lmvnative.dll", "not loaded", "native/" + others[0] + "/liblmvnative.so", "not loaded",
                "native/README", "not a platform");
        String severalCause = cause(LoaderFiles.probe(folder, JarLoadProbe.class, noLibraryPath,
                List.of(several, LoaderFiles.testsJar())));
        assertTrue(severalCause.startsWith("no module for " + platform + " in file:" + several + " nor elsewhere: the jar"
                + " carries modules for " + others[0] + " and " + others[1] + ". Tried "), severalCause);
    }

    // A musl system (Alpine) is told by its loader ld-musl-<arch>.so.1 without glibc's, or by
    // the wording of musl's loader in the message.
    @Test
    void aMuslSystemIsNamedWithTheGlibcTheModulesNeed() throws Exception {
        Path musl = Files.createDirectories(folder.resolve("musl/lib"));
        Files.write(musl.resolve("ld-musl-x86_64.so.1"), new byte[0]);
        Path both = Files.createDirectories(folder.resolve("both/lib"));
        Files.write(both.resolve("ld-musl-x86_64.so.1"), new byte[0]);
        Files.write(Files.createDirectories(folder.resolve("both/lib64")).resolve("ld-linux-x86-64.so.2"), new byte[0]);
        String message = "Error loading shared library libstdc++.so.6: No such file or directory";
        String sentence = ModuleDiagnosis.musl(musl.getParent(), message);
        assertEquals("this system's C library is musl (" + musl.resolve("ld-musl-x86_64.so.1") + "), and the Linux modules"
                + " need glibc 2.28 or later (a glibc system, or a glibc-based JVM image): " + message, sentence);
        assertEquals(null, ModuleDiagnosis.musl(both.getParent(), "libfoo.so: cannot open shared object file"));
        assertEquals(null, ModuleDiagnosis.musl(folder.resolve("nothing"), "undefined symbol: foo"));
        String relocating = "Error relocating /tmp/liblmvnative.so: __memcpy_chk: symbol not found";
        assertEquals("this system's C library is musl, and the Linux modules need glibc 2.28 or later (a glibc system,"
                + " or a glibc-based JVM image): " + relocating, ModuleDiagnosis.musl(both.getParent(), relocating));
    }

    // A property that names no file says how to name one, or to leave the choice to the loader.
    @Test
    void anExplicitModuleThatDoesNotExistIsNamedWithTheRemedy() throws Exception {
        Path missing = folder.resolve(System.mapLibraryName("lmvnative"));
        String cause = cause(LoaderFiles.probe(folder, JarLoadProbe.class, List.of("-Dlumivane.lmvnative.path=" + missing),
                List.of(ToolFiles.libraryJar(), LoaderFiles.testsJar())));
        assertTrue(cause.startsWith(missing + " does not exist: set lumivane.lmvnative.path to the module file (native/"
                + NativeLibrary.platform() + "/" + System.mapLibraryName("lmvnative") + " of the release jar), or leave"
                + " it unset to load the jar's copy. Tried lumivane.lmvnative.path: " + missing + " (does not exist)"), cause);
    }

    // An explicit module file of another version is refused even when the jar has a copy: the
    // property names the one file to use.
    @Test
    void anExplicitModuleOfAnotherVersionIsRefused() throws Exception {
        Path stale = LoaderFiles.moduleOfAnotherVersion(folder.resolve("stale"));
        String cause = cause(LoaderFiles.probe(folder, JarLoadProbe.class, List.of("-Dlumivane.lmvnative.path=" + stale),
                List.of(ToolFiles.libraryJar(), LoaderFiles.testsJar())));
        assertTrue(cause.startsWith(stale + " is lmvnative " + LoaderFiles.anotherVersion()), cause);
    }

    // The first load fails (its extraction folder does not exist); the class stays usable, and
    // once the folder is one that exists, the next load and the call succeed.
    @Test
    void aLaterCallSucceedsAfterAFailedLoad() throws Exception {
        Path extractTo = Files.createDirectory(folder.resolve("extract"));
        ToolFiles.Run run = LoaderFiles.probe(folder, JarLoadProbe.class, List.of("-Djava.io.tmpdir=" + folder.resolve("missing")),
                List.of(ToolFiles.libraryJar(), LoaderFiles.testsJar()), "retry", extractTo.toString()).assertSucceeded();
        assertTrue(run.out.contains("first call UnsatisfiedLinkError\n"), run.toString());
        assertTrue(LoaderFiles.line(run, "second load ").contains("does not exist"), run.toString());
        assertTrue(run.out.contains("shift 2 0\n"), run.toString());
        assertTrue(LoaderFiles.line(run, "loaded ").startsWith("loaded " + extractTo), run.toString());
    }
}
