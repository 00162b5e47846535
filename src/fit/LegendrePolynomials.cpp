/*
 * Evaluates Legendre polynomials by the three-term recurrence. legendreValues stores every P0..Pn
 * in the span, while legendreSum keeps only the last two polynomials and adds each coefficient's
 * term as it goes, so a sum needs no array of its own.
 */
#include "fit/LegendrePolynomials.h"

namespace rowshift {

void legendreValues(double t, std::span<double> values) {
    if (values.empty())
        return;
    values[0] = 1;
    if (values.size() > 1)
        values[1] = t;
    // (n + 1) P(n+1) = (2n + 1) t Pn - n P(n-1)
    for (std::size_t n = 1; n + 1 < values.size(); ++n)
        values[n + 1] =
            ((2.0 * double(n) + 1) * t * values[n] - double(n) * values[n - 1]) / (double(n) + 1);
}

double legendreSum(std::span<const double> coefficients, double t) {
    double previous = 1, current = t, sum = 0;
    for (std::size_t n = 0; n < coefficients.size(); ++n) {
        // current is Pn only from n = 1 on, so n = 0 uses P0 = 1 and the recurrence starts
        // advancing after P1 has been added.
        sum += coefficients[n] * (n == 0 ? 1.0 : current);
        if (n >= 1) {
            const double next =
                ((2.0 * double(n) + 1) * t * current - double(n) * previous) / (double(n) + 1);
            previous = current;
            current = next;
        }
    }
    return sum;
}

} // namespace rowshift
