package com.quendrel.lumivane.probe;

import java.text.MessageFormat;
import java.util.ResourceBundle;

/**
 * A {@link System.LoggerFinder} as a bridge to another logging framework installs it: named in
 * {@code META-INF/services/java.lang.System$LoggerFinder} on the class path (the loader's logging
 * tests write that file). Its loggers take every level and print each record to standard output as
 * {@code finder LEVEL LOGGER: MESSAGE}.
 */
public final class RecordingLoggerFinder extends System.LoggerFinder {
    @Override
    public System.Logger getLogger(String name, Module module) {
        return new System.Logger() {
            @Override
            public String getName() {
                return name;
            }

            @Override
            public boolean isLoggable(Level level) {
                return true;
            }

            @Override
            public void log(Level level, ResourceBundle bundle, String message, Throwable thrown) {
                System.out.println("finder " + level + " " + name + ": " + message);
            }

            @Override
            public void log(Level level, ResourceBundle bundle, String format, Object... params) {
                System.out.println("finder " + level + " " + name + ": " + MessageFormat.format(format, params));
            }
        };
    }
}
