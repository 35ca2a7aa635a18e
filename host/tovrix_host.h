/*
 * What libmeaslink calls of the Tovrix host runtime.
 *
 * These are plain C functions exported by the host runtime's shared libraries under their bare
 * names. Only the operations and record fields declared here are relied on; everything else about
 * the host runtime (its inner working, the meaning of its constant arguments and log codes, the
 * rest of its records) is the host's own business.
 *
 * Integer results documented as "16 bits" are declared as `short`: callers test only those bits.
 */
#ifndef TOVRIX_HOST_H
#define TOVRIX_HOST_H

#include <stdint.h>
#include <stdio.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Names one host variable; filled by find_variable and passed on by value. */
typedef struct variable_id {
    unsigned char bytes[16];
} variable_id;

/* Kinds of host variables as daq_variable.kind reports them. */
enum {
    TVX_KIND_REAL = 1,    /* written with set_daq_real */
    TVX_KIND_INTEGER = 2, /* written with set_daq_integer */
    TVX_KIND_DOUBLE = 3   /* written with set_daq_real */
};

/* Length of the owning task's name held in a host variable object, terminator included. */
#define TVX_TASK_NAME_SIZE 50

/*
 * The host's variable objects, one layout per kind. Each holds the name of the task that owns the
 * variable and a 16-bit flag that a measuring task sets to 1 when it owns the variable; the two
 * sit at different places for each kind, so code that reaches them must switch on the kind.
 * Only these two fields are published; the host keeps the value and the rest behind them.
 */
typedef struct tvx_real_object {
    char task_name[TVX_TASK_NAME_SIZE];
    uint16_t measured_flag;
} tvx_real_object;

typedef struct tvx_integer_object {
    uint16_t measured_flag;
    char task_name[TVX_TASK_NAME_SIZE];
} tvx_integer_object;

typedef struct tvx_double_object {
    uint32_t format;
    uint16_t measured_flag;
    char task_name[TVX_TASK_NAME_SIZE];
} tvx_double_object;

/*
 * A 64-byte record bound to one host variable. The caller zero-fills it; daq_variable_setup fills
 * it. `object` points to the variable object of the layout that `kind` names, and is null when
 * binding failed. The remaining bytes are the host's.
 */
typedef struct daq_variable {
    int16_t kind;
    int16_t reserved[3];
    void* object;
    unsigned char host_private[48];
} daq_variable;

/* Task start-up. */
short link_to_memory(int mode, void* info); /* 0: the host runtime is not running */
int _setsid(void);
int join_layer(int layer);
int get_TLS_tid(void);
int _qnx_name_locate(int node, const char* name, int size,
                     void* info); /* -1: name not registered */
int copyn(const char* sourcePath, int line, char* target, const char* source, int count);
int setprio(int task, int priority);                           /* task 0 names the caller */
short event_attach(const char* event, int count, int* status); /* 0: attached */
short SrrNameAttach(int node, const char* name);               /* -1: failed, else an id */
void log_error(const char* sourcePath, int line, int code1, int code2, const char* format, ...)
    __attribute__((format(printf, 5, 6)));

/* Variables. */
short find_variable(const char* name, variable_id* id); /* 0: found */
void* get_vrbl_adr(variable_id id);                     /* address of the value; null: none */
void daq_variable_setup(daq_variable* record, variable_id* id, void* address);
int set_daq_integer(daq_variable* record, int32_t value, struct timespec* sampleTime);
int set_daq_real(daq_variable* record, struct timespec* sampleTime, double value);

/* Text files. Line buffers and tokens are TVX_LINE_SIZE characters, terminator included. */
#define TVX_LINE_SIZE 1024
short get_1st_line(FILE* file, char* line, const char* keyword);
short get_next_line(FILE* file, char* line);
int parse_line(const char* line, int maxTokens, int tokenSize, int mode,
               char tokens[][TVX_LINE_SIZE], short* word);
int parse_line_delim(const char* line, int maxTokens, int tokenSize, int mode,
                     char tokens[][TVX_LINE_SIZE], short* word, const char* delimiters);

/* Clock. */
int SrrClockGettime(int clock, struct timespec* now);

#ifdef __cplusplus
}
#endif

#endif
