package com.quendrel.lumivane;

/**
 * Whether this JVM lets the loader load native code. From JDK 24 on, a JVM started with
 * {@code --illegal-native-access=deny} refuses {@code System.load} to a module without native
 * access, with an {@link IllegalCallerException}; the loader checks that before it extracts
 * anything, and names the option that grants access.
 */
final class NativeAccess {
    // System.load takes only an absolute path: this name is refused before any file is looked
    // at, after the JVM's check of native access.
    private static final String PROBE = NativeLibrary.MODULE_NAME + "-native-access-check";

    private NativeAccess() {}

    /**
     * Fails the attempt if native access is denied. Where access is only warned about, the JVM's
     * warning comes here, once.
     */
    static void check(Attempts attempts) {
        if (Runtime.version().feature() < 24) {
            return;
        }
        try {
            System.load(PROBE);
        } catch (IllegalCallerException e) {
            throw denied(attempts, e);
        } catch (UnsatisfiedLinkError expected) {
            // access granted: the name is refused as it should be
        }
    }

    /** The failure of an attempt whose System.load the JVM refused for want of native access. */
    static UnsatisfiedLinkError denied(Attempts attempts, IllegalCallerException e) {
        attempts.cause(cause());
        return attempts.failure(e);
    }

    // The cause and remedy: the option for the module of these classes, or for the class path,
    // and where a jlink image or a jpackage application takes it.
    private static String cause() {
        Module module = NativeLibrary.class.getModule();
        if (module.isNamed()) {
            return "this JVM denies native access to the module " + module.getName()
                    + " (--illegal-native-access=deny): add --enable-native-access=" + module.getName()
                    + " to the java command (in a jlink image, to --add-options; in a jpackage application,"
                    + " to --java-options)";
        }
        return "this JVM denies native access to the class path (--illegal-native-access=deny): add"
                + " --enable-native-access=ALL-UNNAMED to the java command (in a jpackage application, to"
                + " --java-options), or Enable-Native-Access: ALL-UNNAMED to the manifest of the jar that"
                + " java -jar runs";
    }
}
