/*
 * Times serializing a root struct of "history", "active" (N three-member entries) and "other"
 * through the library (mode bit 1). It also times splicing the expected bytes together from
 * one-member structs (bit 2). Mode 3 runs both and reports whether the byte strings are equal.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <xmlrpc-c/base.h>
static xmlrpc_env env;
/* Unlike the ser in splice_random.c, this one does not check for a fault. */
static char* ser(xmlrpc_value* v, size_t* n){ xmlrpc_mem_block* b=xmlrpc_mem_block_new(&env,0); xmlrpc_serialize_value(&env,b,v); *n=xmlrpc_mem_block_size(b); char*s=malloc(*n+1); memcpy(s,xmlrpc_mem_block_contents(b),*n); s[*n]=0; xmlrpc_mem_block_free(b); return s;}
/* bytes of the one member (name,value), cut out of a one-member struct */
static void memberBytes(const char* name, xmlrpc_value* v, char** out, size_t* len, size_t* cap){
  /* The empty struct's prefix length and tail are computed on the first call and reused by later
     calls. */
  static size_t head=0, tail=0; if(!head){ size_t n; xmlrpc_value* e=xmlrpc_struct_new(&env); char*s=ser(e,&n); head=strstr(s,"</struct>")-s; tail=n-head; free(s); xmlrpc_DECREF(e);}
  xmlrpc_value* one=xmlrpc_struct_new(&env); xmlrpc_struct_set_value(&env,one,name,v); size_t n; char*s=ser(one,&n);
  /* m is the member's bytes alone, and the buffer grows to twice what it needs. */
  size_t m=n-head-tail; if(*len+m+1>*cap){*cap=(*len+m+1)*2; *out=realloc(*out,*cap);} memcpy(*out+*len,s+head,m); *len+=m; (*out)[*len]=0; free(s); xmlrpc_DECREF(one);}
static xmlrpc_value* entry(int i){ char b[64]; xmlrpc_value* e=xmlrpc_struct_new(&env);
 /* The seconds cycle through i%60, so entries differ in their dates. */
 xmlrpc_datetime dt={2026,12,13,1,2,i%60,0}; xmlrpc_value* t=xmlrpc_datetime_new(&env,dt); xmlrpc_struct_set_value(&env,e,"update_time",t); xmlrpc_DECREF(t);
 sprintf(b,"key-%d.xml",i); t=xmlrpc_string_new(&env,b); xmlrpc_struct_set_value(&env,e,"filename",t); xmlrpc_DECREF(t);
 /* Two of every three entries get a product name with & and <, and the rest get quotes. */
 t=xmlrpc_string_new(&env,i%3?"prod & <x>":"p\"q'"); xmlrpc_struct_set_value(&env,e,"key_product_name",t); xmlrpc_DECREF(t); return e;}
int main(int argc,char**argv){ int N=atoi(argv[1]); int mode=atoi(argv[2]); xmlrpc_env_init(&env);
 xmlrpc_value** entries=malloc(sizeof(*entries)*N); char(*names)[32]=malloc(32*N);
 /* Example: i=2 gives "ID00015838&<2>", since 2*7919 is 15838. The trailing "&<i>" keeps names
    distinct and forces escaping. */
 for(int i=0;i<N;i++){ entries[i]=entry(i); sprintf(names[i],"ID%08d&<%d>",(i*7919)%100003,i);}
 size_t n; char* lib=0; char* own=0; size_t len=0,cap=0;
 /* The measured time includes building the tree as well as serializing it. Members are set as
    history, active, other, the same order the splice uses. */
 if(mode&1){ clock_t c=clock(); xmlrpc_value* root=xmlrpc_struct_new(&env); xmlrpc_value* h=xmlrpc_array_new(&env); xmlrpc_struct_set_value(&env,root,"history",h);
  xmlrpc_value* a=xmlrpc_struct_new(&env); for(int i=0;i<N;i++) xmlrpc_struct_set_value(&env,a,names[i],entries[i]); xmlrpc_struct_set_value(&env,root,"active",a);
  xmlrpc_value* z=xmlrpc_string_new(&env,"zz"); xmlrpc_struct_set_value(&env,root,"other",z);
  lib=ser(root,&n); fprintf(stderr,"library %.3fs\n",(double)(clock()-c)/CLOCKS_PER_SEC);}
 if(mode&2){ clock_t c=clock(); xmlrpc_value* h=xmlrpc_array_new(&env); xmlrpc_value* z=xmlrpc_string_new(&env,"zz");
  /* es is the serialized empty struct, m its length and head the offset of its "</struct>". */
  size_t m; xmlrpc_value* e=xmlrpc_struct_new(&env); char*es=ser(e,&m); size_t head=strstr(es,"</struct>")-es;
  /* own starts as the root's opening prefix. */
  own=malloc(1); own[0]=0; cap=1; len=0; own=realloc(own,head+1); memcpy(own,es,head); len=head; cap=head+1; own[len]=0;
  memberBytes("history",h,&own,&len,&cap);
  /* "active": its member bytes with an empty struct, entries spliced in before the struct's tail */
  char* act=0; size_t al=0, ac=0; memberBytes("active",e,&act,&al,&ac);
  /* act begins with the member markup, so its first "</struct>" closes the empty inner struct, and
     mid collects all N entry members. */
  char* cut=strstr(act,"</struct>"); size_t pre=cut-act; char* mid=0; size_t ml=0, mc=0;
  for(int i=0;i<N;i++) memberBytes(names[i],entries[i],&mid,&ml,&mc);
  /* A single grow covers the active prefix, the entries and the active suffix. */
  size_t need=len+al+ml+1; if(need>cap){cap=need*2; own=realloc(own,cap);} memcpy(own+len,act,pre); len+=pre; memcpy(own+len,mid,ml); len+=ml; memcpy(own+len,act+pre,al-pre); len+=al-pre; own[len]=0;
  memberBytes("other",z,&own,&len,&cap);
  /* The empty struct's tail closes the root. */
  size_t tl=m-head; if(len+tl+1>cap){cap=len+tl+1; own=realloc(own,cap);} memcpy(own+len,es+head,tl); len+=tl; own[len]=0;
  fprintf(stderr,"own %.3fs\n",(double)(clock()-c)/CLOCKS_PER_SEC);}
 /* lib and n are only set when bit 1 ran, so the comparison is made only in mode 3. */
 if(mode==3){ printf("%s len %zu vs %zu\n", (n==len && memcmp(lib,own,n)==0)?"EQUAL":"DIFFERENT", n, len);}
 return 0;}
