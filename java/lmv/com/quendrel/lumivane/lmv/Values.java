package com.quendrel.lumivane.lmv;

import java.util.regex.Matcher;
import java.util.regex.Pattern;

/** Parsing of option values, each failure a usage error that names the option and the value. */
final class Values {
    private static final Pattern SIZE = Pattern.compile("([0-9]+)[xX]([0-9]+)");

    private Values() {}

    static int integer(String option, String text, int min, int max) throws CliException {
        long value = parseLong(option, text);
        if (value < min || value > max) {
            throw CliException.usage("option --" + option + ": " + text + " is out of range (" + min + " to " + max + ")");
        }
        return (int) value;
    }

    /** {@code WxH}, each in min … max. */
    static int[] size(String option, String text, int min, int max) throws CliException {
        Matcher matcher = SIZE.matcher(text);
        if (!matcher.matches()) {
            throw CliException.usage("option --" + option + ": '" + text + "' is not a size WxH");
        }
        int[] size = new int[2];
        for (int k = 0; k < 2; k++) {
            long value = parseLong(option, matcher.group(k + 1));
            if (value < min || value > max) {
                throw CliException.usage("option --" + option + ": " + text + " is out of range (" + min + " to " + max
                        + " on each axis)");
            }
            size[k] = (int) value;
        }
        return size;
    }

    /** Exactly {@code count} integers separated by commas, each in min … max. */
    static int[] integers(String option, String text, int count, int min, int max) throws CliException {
        String[] parts = split(option, text, count, "integers");
        int[] values = new int[count];
        for (int k = 0; k < count; k++) {
            long value = parseLong(option, parts[k]);
            if (value < min || value > max) {
                throw CliException.usage("option --" + option + ": " + parts[k] + " is out of range (" + min + " to "
                        + max + ")");
            }
            values[k] = (int) value;
        }
        return values;
    }

    /** Exactly {@code count} finite numbers separated by commas. */
    static double[] numbers(String option, String text, int count) throws CliException {
        String[] parts = split(option, text, count, "numbers");
        double[] values = new double[count];
        for (int k = 0; k < count; k++) {
            double value;
            try {
                value = Double.parseDouble(parts[k].trim());
            } catch (NumberFormatException e) {
                throw CliException.usage("option --" + option + ": '" + parts[k] + "' is not a number");
            }
            if (!Double.isFinite(value) || !parts[k].trim().matches("[-+]?[0-9.]+([eE][-+]?[0-9]+)?")) {
                throw CliException.usage("option --" + option + ": '" + parts[k] + "' is not a finite decimal number");
            }
            values[k] = value;
        }
        return values;
    }

    private static String[] split(String option, String text, int count, String what) throws CliException {
        String[] parts = text.split(",", -1);
        if (parts.length != count) {
            throw CliException.usage("option --" + option + ": '" + text + "' is not " + count + " " + what
                    + " separated by commas");
        }
        return parts;
    }

    private static long parseLong(String option, String text) throws CliException {
        String digits = text.trim();
        if (!digits.matches("[-+]?[0-9]+")) {
            throw CliException.usage("option --" + option + ": '" + text + "' is not an integer");
        }
        try {
            return Long.parseLong(digits.startsWith("+") ? digits.substring(1) : digits);
        } catch (NumberFormatException e) {
            return digits.startsWith("-") ? Long.MIN_VALUE : Long.MAX_VALUE;  // far out of any range
        }
    }
}
