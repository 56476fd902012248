package com.quendrel.lumivane;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.quendrel.lumivane.probe.LoggingProbe;
import com.quendrel.lumivane.probe.RecordingLoggerFinder;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import javax.tools.JavaCompiler;
import javax.tools.ToolProvider;
import org.junit.jupiter.api.Assumptions;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/**
 * The loader's DEBUG records reach the logging that the application set up, in fresh JVMs that
 * load from the jar: java.util.logging configured in the application's code, a LoggerFinder (a
 * bridge to another framework) on the class path or as a module, and the JDK's console logger in
 * a runtime without java.logging; with nothing set up, nothing is printed and java.util.logging is
 * not started. (The configuration by file: JarLoadTest.)
 */
class LoaderLoggingTest {
    @TempDir
    Path folder;

    private ToolFiles.Run probe(List<String> options, List<Path> classPath, String... args) throws Exception {
        List<String> all = new ArrayList<>(options);
        all.add("-Dlumivane.lmvnative.tmpdir=" + folder);
        List<Path> path = new ArrayList<>(List.of(ToolFiles.libraryJar(), LoaderFiles.testsJar()));
        path.addAll(classPath);
        return LoaderFiles.probe(folder, LoggingProbe.class, all, path, args).assertSucceeded();
    }

    @Test
    void javaUtilLoggingConfiguredInCodeGetsTheRecords() throws Exception {
        ToolFiles.Run run = probe(List.of(), List.of(), "code");
        assertTrue(run.err.contains("FINE: " + LoaderFiles.line(run, "loaded ") + "\n"), run.toString());
    }

    @Test
    void aLoggerFinderOnTheClassPathGetsTheRecords() throws Exception {
        Path services = Files.createDirectories(folder.resolve("bridge/META-INF/services"));
        Files.writeString(services.resolve("java.lang.System$LoggerFinder"), RecordingLoggerFinder.class.getName() + "\n");
        ToolFiles.Run run = probe(List.of(), List.of(folder.resolve("bridge")));
        String record = "finder DEBUG " + NativeLibrary.class.getName() + ": " + LoaderFiles.line(run, "loaded ") + "\n";
        assertTrue(run.out.contains(record), run.toString());
        assertEquals("", run.err);
    }

    // A bridge that is a module of its own, on the module path, providing the service in its
    // module-info: compiled here, from a copy of RecordingLoggerFinder's way of printing.
    @Test
    void aLoggerFinderModuleOnTheModulePathGetsTheRecords() throws Exception {
        JavaCompiler javac = ToolProvider.getSystemJavaCompiler();
        Assumptions.assumeTrue(javac != null, "skipped: no compiler in this runtime to build the bridge module");
        Path source = Files.createDirectories(folder.resolve("bridge-source/bridge"));
        Path moduleInfo = Files.writeString(source.getParent().resolve("module-info.java"),
                "module bridge {\n    provides java.lang.System.LoggerFinder with bridge.Finder;\n}\n");
        Path finder = Files.writeString(source.resolve("Finder.java"), String.join("\n",
                "package bridge;",
                "public final class Finder extends System.LoggerFinder {",
                "    @Override public System.Logger getLogger(String name, Module module) {",
                "        return new System.Logger() {",
                "            @Override public String getName() { return name; }",
                "            @Override public boolean isLoggable(Level level) { return true; }",
                "            @Override public void log(Level level, java.util.ResourceBundle bundle, String message, Throwable thrown) {",
                "                System.out.println(\"bridge \" + level + \" \" + name + \": \" + message);",
                "            }",
                "            @Override public void log(Level level, java.util.ResourceBundle bundle, String format, Object... params) {",
                "                log(level, bundle, java.text.MessageFormat.format(format, params), (Throwable) null);",
                "            }",
                "        };",
                "    }",
                "}", ""));
        Path classes = folder.resolve("bridge");
        assertEquals(0, javac.run(null, null, null, "-d", classes.toString(), moduleInfo.toString(), finder.toString()));
        ToolFiles.Run run = probe(List.of("--module-path", classes.toString(), "--add-modules", "bridge"), List.of());
        String record = "bridge DEBUG " + NativeLibrary.class.getName() + ": " + LoaderFiles.line(run, "loaded ") + "\n";
        assertTrue(run.out.contains(record), run.toString());
        assertEquals("", run.err);
    }

    // A jlink image without java.logging has the JDK's console logger, whose level is this property.
    @Test
    void withoutJavaLoggingTheConsoleLoggersLevelShowsTheRecords() throws Exception {
        List<String> limited = List.of("--limit-modules", "java.base");
        ToolFiles.Run logged = probe(List.of("--limit-modules", "java.base", "-Djdk.system.logger.level=DEBUG"), List.of());
        assertTrue(logged.err.contains("DEBUG: " + LoaderFiles.line(logged, "loaded ") + "\n"), logged.toString());
        assertEquals("", probe(limited, List.of()).err);
    }

    @Test
    void withNothingSetUpNothingIsPrintedAndJavaUtilLoggingStaysUnstarted() throws Exception {
        ToolFiles.Run run = probe(List.of("-Xlog:class+load"), List.of());
        assertEquals("", run.err);
        assertTrue(run.out.contains("com.quendrel.lumivane.ModuleSearch"), "the class list is printed: " + run);
        // The loader may look at java.util.logging's global logger; the LogManager and the
        // JDK's bridge to it stay unloaded.
        assertTrue(!run.out.contains("java.util.logging.LogManager ") && !run.out.contains("LoggingProviderImpl")
                && !run.out.contains(" DEBUG"), run.toString());
    }
}
