package com.quendrel.lumivane;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertSame;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.lang.reflect.Field;
import java.lang.reflect.Modifier;
import java.util.ArrayList;
import java.util.List;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/**
 * The one declaration of the parameters that the tool and the ImageJ plugin read: each default
 * lies in its range, and the plugin's range is the tool's unless a reason says why not.
 */
class ToolParametersTest {
    private static List<Field> ranges() {
        List<Field> fields = new ArrayList<>();
        for (Field field : Parameters.class.getFields()) {
            if (Modifier.isStatic(field.getModifiers()) && field.getType() == Parameters.Range.class) {
                fields.add(field);
            }
        }
        return fields;
    }

    @Test
    void everyDefaultInItsRangeAndEveryDifferenceWithItsReason() throws IllegalAccessException {
        List<Field> fields = ranges();
        assertTrue(fields.size() > 0, "the declared parameters");
        for (Field field : fields) {
            Parameters.Range range = (Parameters.Range) field.get(null);
            for (Parameters.Range each : List.of(range, range.imageJ)) {
                assertTrue(each.min <= each.max, field.getName());
                // A thread count's default may stand for all processors, below the counts it takes.
                assertTrue(each.contains(each.byDefault) || each.byDefault == Parameters.ALL_PROCESSORS,
                        field.getName() + ": default " + each.byDefault);
            }
            boolean same = range.imageJ.min == range.min && range.imageJ.max == range.max
                    && range.imageJ.byDefault == range.byDefault;
            if (same) {
                assertSame(range, range.imageJ, field.getName());
                assertNull(range.whyImageJDiffers, field.getName());
            } else {
                assertNotNull(range.whyImageJDiffers, field.getName() + " differs in ImageJ and says why");
            }
            assertSame(range.imageJ, range.imageJ.imageJ, field.getName());
        }
    }

    /** The smallest value that at least the fraction of the samples do not exceed, at least one sample. */
    @ParameterizedTest
    @CsvSource({"0, 2", "0.001, 2", "0.25, 2", "0.26, 5", "0.75, 5", "0.76, 9", "1, 9"})
    void percentileOfAHistogram(double fraction, int expected) {
        long[] histogram = new long[16];
        histogram[2] = 25;
        histogram[5] = 50;
        histogram[9] = 25;
        assertEquals(expected, Parameters.percentile(histogram, fraction));
        assertEquals(15, Parameters.percentile(new long[16], 0.5), "no samples");
    }
}
