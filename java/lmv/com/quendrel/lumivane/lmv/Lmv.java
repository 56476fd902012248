package com.quendrel.lumivane.lmv;

import com.quendrel.lumivane.NativeLibrary;
import java.io.PrintStream;
import java.net.URISyntaxException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.security.CodeSource;
import java.util.Arrays;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;

/**
 * The command-line tool {@code lmv}: one subcommand for each method of the library, and a demo.
 * Exit status 0 on success, 1 for a failed operation, 2 for a usage error; errors go to standard
 * error on one line.
 */
public final class Lmv {
    // The version this tool was built with: javac copies the constant in, so reading it loads no
    // library class, and it stays the tool's own whichever library jar is found at run time.
    private static final String VERSION = NativeLibrary.VERSION;
    private static final String LIBRARY_CLASS = "com.quendrel.lumivane.NativeLibrary";

    private static final Map<String, Command> COMMANDS = new LinkedHashMap<>();

    static {
        for (Command command : List.of(new BlurCommand(), new DenoiseCommand(), new DiffuseCommand(),
                new AlignCommand(), new DemoCommand())) {
            COMMANDS.put(command.name(), command);
        }
    }

    private Lmv() {}

    public static void main(String[] args) {
        System.setProperty("java.awt.headless", "true");
        int status = run(args, System.out, System.err);
        System.out.flush();
        System.exit(status);
    }

    /** Runs one command line and returns its exit status; never exits the JVM. */
    public static int run(String[] args, PrintStream out, PrintStream err) {
        String command = args.length > 0 ? args[0] : null;
        try {
            if (command == null) {
                throw CliException.usage("no command given; see lmv --help");
            }
            if (command.equals("--help") || command.equals("-h") || command.equals("help")) {
                if (args.length > 1 && command.equals("help")) {
                    out.print(find(args[1]).help());
                } else {
                    out.print(overview());
                }
                return 0;
            }
            if (command.equals("--version")) {
                out.println("lmv " + VERSION);
                requireLibrary();
                out.println(libraryVersion());
                return 0;
            }
            Command chosen = find(command);
            CommandLine line = CommandLine.parse(Arrays.asList(args).subList(1, args.length), chosen.options());
            if (line.help()) {
                out.print(chosen.help());
                return 0;
            }
            requireLibrary();
            chosen.run(line, out);
            return 0;
        } catch (CliException e) {
            err.println("lmv: " + e.getMessage());
            return e.exitCode();
        } catch (OutOfMemoryError e) {
            err.println("lmv: out of memory (" + e.getMessage() + "); give Java more, for example JAVA_OPTS=-Xmx8g");
            return CliException.FAILED;
        } catch (UnsatisfiedLinkError | NoClassDefFoundError e) {
            err.println("lmv: " + loadFailure(e));
            return CliException.FAILED;
        } catch (RuntimeException e) {
            err.println("lmv: " + (command != null ? command + ": " : "") + "internal error: " + e);
            if (System.getenv("LMV_DEBUG") != null) {
                e.printStackTrace(err);
            }
            return CliException.FAILED;
        }
    }

    // A call of a method whose module did not load names only the method: the loader names the cause.
    private static String loadFailure(LinkageError e) {
        if (!libraryPresent()) {
            return libraryMissing();
        }
        try {
            NativeLibrary.load();
        } catch (UnsatisfiedLinkError cause) {
            return cause.getMessage();
        }
        return e.getMessage();
    }

    // The library's classes come from lmvnative-VERSION.jar, which the manifest of the tool's jar
    // puts on the class path from the same folder. Without it every command would fail deep
    // inside with NoClassDefFoundError.
    private static void requireLibrary() throws CliException {
        if (!libraryPresent()) {
            throw CliException.failed(libraryMissing());
        }
    }

    private static boolean libraryPresent() {
        try {
            Class.forName(LIBRARY_CLASS, false, Lmv.class.getClassLoader());
            return true;
        } catch (ClassNotFoundException | LinkageError e) {
            return false;
        }
    }

    static String libraryMissing() {
        String library = "lmvnative-" + VERSION + ".jar";
        Path tool = jarOf(Lmv.class);
        if (tool == null || !Files.isRegularFile(tool)) {
            return "the library's classes are not on the class path: add " + library;
        }
        Path folder = tool.toAbsolutePath().getParent();
        return library + " must lie beside " + tool.getFileName() + " (in " + folder + "); it is not there";
    }

    // "lmvnative VERSION (JAR), module for PLATFORM: RESOURCE", or that the jar has none for it.
    private static String libraryVersion() {
        String version;
        try {
            // The field of the class found at run time, not the constant copied in at build time.
            version = String.valueOf(NativeLibrary.class.getField("VERSION").get(null));
        } catch (ReflectiveOperationException e) {
            version = "(version unknown)";
        }
        Path jar = jarOf(NativeLibrary.class);
        String resource = NativeLibrary.resourcePath();
        ClassLoader loader = NativeLibrary.class.getClassLoader();
        String module = loader != null && loader.getResource(resource) != null
                ? "module for " + NativeLibrary.platform() + ": " + resource
                : "no module for " + NativeLibrary.platform() + " in it";
        return "lmvnative " + version + " (" + (jar != null ? jar : "class path") + "), " + module;
    }

    private static Path jarOf(Class<?> type) {
        CodeSource source = type.getProtectionDomain().getCodeSource();
        if (source == null || source.getLocation() == null) {
            return null;
        }
        try {
            return Path.of(source.getLocation().toURI());
        } catch (URISyntaxException | IllegalArgumentException e) {
            return null;
        }
    }

    private static Command find(String name) throws CliException {
        Command command = COMMANDS.get(name);
        if (command == null) {
            throw CliException.usage("unknown command '" + name + "'; the commands are "
                    + String.join(", ", COMMANDS.keySet()));
        }
        return command;
    }

    static String overview() {
        StringBuilder text = new StringBuilder();
        text.append("usage: lmv COMMAND [ARGUMENTS]   (lmv COMMAND --help shows each command's options)\n\n");
        for (Command command : COMMANDS.values()) {
            text.append(String.format("  %-8s %s%n", command.name(), command.summary()));
        }
        text.append("\n");
        for (Command command : COMMANDS.values()) {
            text.append("  lmv ").append(command.synopsis()).append("\n");
        }
        text.append("\nFrames are binary PGM files (P5, maxval up to 65535, two bytes a sample, most significant\n"
                + "first) holding a camera's raw colour-filter mosaic, the form that LibRaw's unprocessed_raw and\n"
                + "dcraw -D -4 write, or, for names ending in .tif or .tiff, 16-bit greyscale TIFF files of one\n"
                + "page (either byte order, uncompressed or compressed). An output is written in the form its\n"
                + "name asks for, to a temporary file beside it that is renamed into place.\n"
                + "Exit status: 0 on success, 1 if the operation failed, 2 for a usage error.\n"
                + "lmv --version prints the tool's version and the library's.\n");
        return text.toString();
    }
}
