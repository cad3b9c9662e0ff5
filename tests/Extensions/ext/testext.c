/* A native extension for the game-level tests: plain functions of each
 * argument shape, a function with the built-in signature, counters of its
 * calls and of its initialisation and finalisation. */
#include "Files/Extensions/ExtensionInterface.h"

#include <stdio.h>
#include <string.h>

static int s_calls;
static int s_inits;
static int s_finals;

double sum5(double a, double b, double c, double d, double e)
{
    ++s_calls;
    return a + b + c + d + e;
}

double sum16(double a, double b, double c, double d, double e, double f, double g, double h, double i, double j, double k,
             double l, double m, double n, double o, double p)
{
    ++s_calls;
    return a + 2 * b + 3 * c + 4 * d + 5 * e + 6 * f + 7 * g + 8 * h + 9 * i + 10 * j + 11 * k + 12 * l + 13 * m + 14 * n +
           15 * o + 16 * p;
}

/* (text, number, text, number) returning a text. */
const char* mixed(const char* a, double b, const char* c, double d)
{
    static char text[256];
    ++s_calls;
    snprintf(text, sizeof text, "%s/%g/%s/%g", a ? a : "(null)", b, c ? c : "(null)", d);
    return text;
}

/* (number, text) returning a number: the text's length plus the number. */
double measure(double a, const char* b)
{
    ++s_calls;
    return a + (b ? (double)strlen(b) : -1000.0);
}

const char* nothing(void)
{
    ++s_calls;
    return NULL;
}

/* Declared with the decorated call kind: its plain name is found first. */
double product(double a, double b)
{
    ++s_calls;
    return a * b;
}

double count_calls(void) { return ++s_calls; }

double ext_init(void)
{
    ++s_inits;
    fprintf(stderr, "testext init %d\n", s_inits);
    fflush(stderr);
    return 0;
}

double ext_final(void)
{
    ++s_finals;
    fprintf(stderr, "testext final %d\n", s_finals);
    fflush(stderr);
    return 0;
}

/* void native(RValue& result, CInstance*, CInstance*, int argc, RValue* args):
 * argc * 1000 plus the sum of the numeric arguments. */
void _Z6nativeR6RValueP9CInstanceS2_iPS_(RValue* result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    (void)self;
    (void)other;
    double sum = argc * 1000.0;
    for (int i = 0; i < argc; ++i)
        if ((args[i].kind & 0xFFFFFF) == 0) sum += args[i].real;
    result->real = sum;
    result->flags = 0;
    result->kind = 0;
}

/* The counters, read through the built-in signature (called even under "-ext"):
 * plain calls * 10000 + inits * 100 + finals. */
void _Z8countersR6RValueP9CInstanceS2_iPS_(RValue* result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    (void)self;
    (void)other;
    (void)argc;
    (void)args;
    result->real = s_calls * 10000.0 + s_inits * 100.0 + s_finals;
    result->flags = 0;
    result->kind = 0;
}
